/*
 * Renders a parsed Body to a string by walking its nodes and appending to one output buffer, with
 * a stack of scopes whose outermost entry is the globals. run dispatches each node to run_if,
 * run_for or run_set, and all of them use eval, which dispatches on expression kind to member,
 * slice, binary, call, filter and test. Two limits hold across one whole render: output size is
 * checked after every node, and m_iterations counts loop passes over every loop. validate walks
 * the same tree before rendering and rejects any filter or test name that is not in kFilters or
 * kTests.
 */
#include "ml/gguf/jinja/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "ml/gguf/jinja/renderer.h"

namespace ml::gguf::jinja {
namespace detail {

// The filter names validate_expr accepts; the array's size is part of its type, so adding a name
// means raising the count too.
constexpr std::array<std::string_view, 22> kFilters{
    "trim",       "length",     "count",   "tojson", "string", "upper", "lower",   "list",
    "selectattr", "rejectattr", "map",     "join",   "first",  "last",  "default", "d",
    "safe",       "capitalize", "replace", "int",    "float",  "items"};
constexpr std::array<std::string_view, 17> kTests{
    "defined",  "undefined", "none", "string", "number",  "integer", "float", "mapping", "iterable",
    "sequence", "boolean",   "true", "false",  "equalto", "eq",      "odd",   "even"};
// Every expression error goes through here so that the message carries the line stored on the
// failing expression.
std::unexpected<std::string> fail(const Expr& e, const std::string& cause) {
    return error(fmt::format("chat template: {} at line {}", cause, e.line));
}

// Elements a for loop or filter walks: list items, object keys, string characters.
Result<Array> iterate(const Value& v, const Expr& where) {
    // Arrays are returned as a copy, objects yield their keys in stored order, and strings are
    // split per byte, so a multi-byte UTF-8 character becomes several one-byte strings. Undefined
    // and none iterate as empty, so a for loop over a missing variable runs its else body instead
    // of failing.
    if (v.is_array()) return v.array();
    if (v.is_object()) {
        Array keys;
        for (const auto& [k, _] : v.object()) keys.emplace_back(k);
        return keys;
    }
    if (v.is_string()) {
        Array chars;
        for (char c : v.as_string()) chars.emplace_back(std::string(1, c));
        return chars;
    }
    if (v.is_undefined() || v.is_none()) return Array{};
    return fail(where, "cannot iterate over " + type_name(v));
}

// Output size is checked only after a whole node finishes, so one node can grow the buffer past
// kMaxOutput before the error is raised; nested bodies run through here too and check after their
// own nodes.
Result<void> Renderer::run(const Body& body) {
    for (const Node& node : body) {
        switch (node.kind) {
            case Node::Kind::Text:
                m_out += node.text;
                break;
            case Node::Kind::Output:
                m_out += TRY(eval(*node.expr)).to_output();
                break;
            case Node::Kind::If:
                TRY(run_if(node));
                break;
            case Node::Kind::For:
                TRY(run_for(node));
                break;
            case Node::Kind::Set:
                TRY(run_set(node));
                break;
        }
        if (m_out.size() > kMaxOutput) return error("chat template: output too large");
    }
    return {};
}

// Branches are tried in order and only the first truthy one runs; conditions after it are never
// evaluated.
Result<void> Renderer::run_if(const Node& node) {
    for (const auto& [condition, body] : node.branches)
        if (TRY(eval(*condition)).truthy()) return run(body);
    return run(node.else_body);
}

// Two passes: the first binds each item in a throwaway scope only to evaluate the loop's "if"
// condition, the second renders the kept items. For [a, b, c] where b fails the condition,
// loop.length is 2, c gets loop.index 2, and c's loop.previtem is a.
Result<void> Renderer::run_for(const Node& node) {
    Array all = TRY(iterate(TRY(eval(*node.expr)), *node.expr));
    // The loop's own scope holds its variables; "if" filters before loop.index is counted.
    std::vector<Array> bindings;
    Array items;
    for (Value& item : all) {
        m_scopes.emplace_back();
        TRY(bind(node, item));
        bool keep = !node.condition || TRY(eval(*node.condition)).truthy();
        m_scopes.pop_back();
        if (keep) items.push_back(std::move(item));
    }
    if (items.empty()) return run(node.else_body);
    for (size_t i = 0; i < items.size(); ++i) {
        // m_iterations is never reset, so the limit counts kept items of every loop in the render,
        // not just this one; filtered-out items are not counted.
        if (++m_iterations > kMaxIterations)
            return error("chat template: too many loop iterations");
        m_scopes.emplace_back();
        TRY(bind(node, items[i]));
        Object loop{{"index", Value(static_cast<int64_t>(i + 1))},
                    {"index0", Value(static_cast<int64_t>(i))},
                    {"revindex", Value(static_cast<int64_t>(items.size() - i))},
                    {"revindex0", Value(static_cast<int64_t>(items.size() - i - 1))},
                    {"first", Value(i == 0)},
                    {"last", Value(i + 1 == items.size())},
                    {"length", Value(static_cast<int64_t>(items.size()))},
                    {"previtem", i > 0 ? items[i - 1] : Value()},
                    {"nextitem", i + 1 < items.size() ? items[i + 1] : Value()}};
        // Appended after the loop variables; lookup scans each scope from its end, so this object
        // wins over a loop variable also named "loop".
        m_scopes.back().emplace_back("loop", Value(std::move(loop)));
        // The result is held until the scope is popped, so the scope stack stays balanced even
        // when the body fails.
        auto result = run(node.body);
        m_scopes.pop_back();
        TRY(std::move(result));
    }
    return {};
}

// One variable takes the whole item; several need an array of exactly that length, so with vars a,
// b the item [1, 2] binds a=1 and b=2 while [1, 2, 3] fails.
Result<void> Renderer::bind(const Node& node, const Value& item) {
    if (node.vars.size() == 1) {
        m_scopes.back().emplace_back(node.vars[0], item);
        return {};
    }
    if (!item.is_array() || item.array().size() != node.vars.size())
        return error(fmt::format("chat template: cannot unpack loop item at line {}", node.line));
    for (size_t k = 0; k < node.vars.size(); ++k)
        m_scopes.back().emplace_back(node.vars[k], item.array()[k]);
    return {};
}

// With an attribute target the named value must be an object, otherwise the set fails with its
// type name.
Result<void> Renderer::run_set(const Node& node) {
    Value value = TRY(eval(*node.expr));
    if (!node.target_attribute.empty()) {
        Value target = lookup(node.target);
        if (!target.is_object())
            return error(fmt::format("chat template: cannot set an attribute of {} at line {}",
                                     type_name(target), node.line));
        target.set(node.target_attribute, std::move(value));
        return {};
    }
    // A plain set writes only to the innermost scope, so a set inside a for body is lost when that
    // iteration's scope is popped, while a set inside an if, which pushes no scope, lands in the
    // enclosing scope.
    auto& scope = m_scopes.back();
    for (auto& [k, v] : scope)
        if (k == node.target) {
            v = std::move(value);
            return {};
        }
    scope.emplace_back(node.target, std::move(value));
    return {};
}

// Innermost scope first and, within a scope, the newest entry first; a name found nowhere gives a
// default Value rather than an error.
Value Renderer::lookup(const std::string& name) const {
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope)
        for (auto it = scope->rbegin(); it != scope->rend(); ++it)
            if (it->first == name) return it->second;
    return {};
}

// Arguments are evaluated left to right starting at index `from`, stopping at the first error.
Result<std::vector<Value>> Renderer::eval_args(const Expr& e, size_t from) {
    std::vector<Value> out;
    for (size_t i = from; i < e.args.size(); ++i) out.push_back(TRY(eval(*e.args[i])));
    return out;
}

// Only the first keyword with a matching name is evaluated; an absent keyword gives a default
// Value.
Result<Value> Renderer::kwarg(const Expr& e, std::string_view key) {
    for (const auto& [k, v] : e.kwargs)
        if (k == key) return eval(*v);
    return Value();
}

// Ternary arguments are stored as value, condition, alternative, so only the chosen branch is
// evaluated after the condition.
Result<Value> Renderer::eval(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::Literal:
            return e.literal;
        case Expr::Kind::Name:
            return lookup(e.name);
        case Expr::Kind::List:
            return Value(TRY(eval_args(e, 0)));
        case Expr::Kind::Dict: {
            Object o;
            // Arguments alternate key, value; an unpaired trailing argument is skipped. A repeated
            // key overwrites in place, so {"a": 1, "b": 2, "a": 3} keeps order a, b with a = 3.
            for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
                Value key = TRY(eval(*e.args[i]));
                if (!key.is_string()) return fail(e, "dict keys must be strings");
                Value v = TRY(eval(*e.args[i + 1]));
                auto same = [&](const auto& member) { return member.first == key.as_string(); };
                if (auto it = std::find_if(o.begin(), o.end(), same); it != o.end())
                    it->second = std::move(v);
                else
                    o.emplace_back(key.as_string(), std::move(v));
            }
            return Value(std::move(o));
        }
        case Expr::Kind::Attr:
            return member(TRY(eval(*e.args[0])), Value(e.name));
        case Expr::Kind::Index:
            return member(TRY(eval(*e.args[0])), TRY(eval(*e.args[1])));
        case Expr::Kind::Slice:
            return slice(e);
        case Expr::Kind::Call:
            return call(e);
        case Expr::Kind::Filter:
            return filter(e);
        case Expr::Kind::Test: {
            bool result = TRY(test(e));
            return Value(e.negated ? !result : result);
        }
        case Expr::Kind::Unary: {
            Value v = TRY(eval(*e.args[0]));
            if (e.name == "not") return Value(!v.truthy());
            // Integers stay integers when negated; any other number goes through as_double.
            if (v.is_int()) return Value(-v.as_int());
            if (v.is_number()) return Value(-v.as_double());
            return fail(e, "cannot negate " + type_name(v));
        }
        case Expr::Kind::Binary:
            return binary(e);
        case Expr::Kind::Ternary:
            if (TRY(eval(*e.args[1])).truthy()) return eval(*e.args[0]);
            return eval(*e.args[2]);
    }
    return Value();
}

// Negative integer keys count from the end: with n = 3, key -1 reads index 2 and key -4 becomes
// -1, which is out of range and gives a default Value. Every other target and key pairing also
// gives a default Value rather than an error, and string indexing returns one byte.
Value Renderer::member(const Value& target, const Value& key) {
    if (target.is_object() && key.is_string()) return target.get(key.as_string());
    if ((target.is_array() || target.is_string()) && key.is_int()) {
        const int64_t n = target.is_array() ? static_cast<int64_t>(target.array().size())
                                            : static_cast<int64_t>(target.as_string().size());
        int64_t i = key.as_int() < 0 ? key.as_int() + n : key.as_int();
        if (i < 0 || i >= n) return {};
        if (target.is_array()) return target.array()[static_cast<size_t>(i)];
        return Value(std::string(1, target.as_string()[static_cast<size_t>(i)]));
    }
    return {};
}

// Arguments 1 to 3 are start, stop and step, any of which may be absent or null. Step is evaluated
// before start and stop. Example: "hello"[::-1] gives step -1, start n-1 = 4, stop -1, so i runs 4
// to 0 and yields "olleh"; [1,2,3,4][1:-1] gives start 1, stop -1+4 = 3, so [2, 3].
Result<Value> Renderer::slice(const Expr& e) {
    Value target = TRY(eval(*e.args[0]));
    if (!target.is_array() && !target.is_string())
        return fail(e, "cannot slice " + type_name(target));
    const int64_t n = target.is_array() ? static_cast<int64_t>(target.array().size())
                                        : static_cast<int64_t>(target.as_string().size());
    auto given = [&](size_t index) -> Result<std::optional<int64_t>> {
        if (index >= e.args.size() || !e.args[index]) return std::optional<int64_t>{};
        Value v = TRY(eval(*e.args[index]));
        if (!v.is_int()) return fail(e, "slice bounds must be integers");
        return std::optional<int64_t>{v.as_int()};
    };
    const int64_t step = TRY(given(3)).value_or(1);
    if (step == 0) return fail(e, "slice step cannot be zero");
    // ref: Python's slice rules; negative bounds count from the end.
    auto normalise = [&](std::optional<int64_t> v, int64_t fallback) {
        if (!v) return fallback;
        int64_t b = *v < 0 ? *v + n : *v;
        // Clamping keeps every visited index in range: with a positive step a bound of 10 on n = 4
        // becomes 4, and with a negative step the lowest bound is -1 so index 0 can still be
        // reached.
        return step > 0 ? std::clamp<int64_t>(b, 0, n) : std::clamp<int64_t>(b, -1, n - 1);
    };
    const int64_t start = normalise(TRY(given(1)), step > 0 ? 0 : n - 1);
    const int64_t stop = normalise(TRY(given(2)), step > 0 ? n : -1);
    Array items;
    std::string chars;
    for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
        if (target.is_array())
            items.push_back(target.array()[static_cast<size_t>(i)]);
        else
            chars += target.as_string()[static_cast<size_t>(i)];
    }
    return target.is_array() ? Value(std::move(items)) : Value(std::move(chars));
}

// "and" and "or" short-circuit and return an operand itself, not a boolean, so `none or "x"` is
// "x". Every other operator evaluates the left side, then the right.
Result<Value> Renderer::binary(const Expr& e) {
    const std::string& op = e.name;
    if (op == "and") {
        Value a = TRY(eval(*e.args[0]));
        return a.truthy() ? eval(*e.args[1]) : a;
    }
    if (op == "or") {
        Value a = TRY(eval(*e.args[0]));
        return a.truthy() ? a : eval(*e.args[1]);
    }
    Value a = TRY(eval(*e.args[0]));
    Value b = TRY(eval(*e.args[1]));
    if (op == "==") return Value(a == b);
    if (op == "!=") return Value(!(a == b));
    if (op == "~") return Value(a.to_output() + b.to_output());
    // Membership means substring for strings, == against each element for lists and key presence
    // for objects; an undefined or none right side counts as not found, so "not in" is true.
    if (op == "in" || op == "not in") {
        bool found = false;
        if (b.is_string() && a.is_string())
            found = b.as_string().find(a.as_string()) != std::string::npos;
        else if (b.is_array())
            found = std::find(b.array().begin(), b.array().end(), a) != b.array().end();
        else if (b.is_object() && a.is_string())
            found = !b.get(a.as_string()).is_undefined();
        else if (!b.is_undefined() && !b.is_none())
            return fail(e, "'in' needs a string, list or dict");
        return Value(op == "in" ? found : !found);
    }
    if (op == "+" && a.is_string() && b.is_string()) return Value(a.as_string() + b.as_string());
    if (op == "+" && a.is_array() && b.is_array()) {
        Array joined = a.array();
        joined.insert(joined.end(), b.array().begin(), b.array().end());
        return Value(std::move(joined));
    }
    if (op == "*" && a.is_string() && b.is_int()) {
        std::string out;
        // Repetition stops once the string reaches kMaxOutput, and a zero or negative count gives
        // an empty string: "ab" * 3 is "ababab".
        for (int64_t i = 0; i < b.as_int() && out.size() < kMaxOutput; ++i) out += a.as_string();
        return Value(std::move(out));
    }
    if (a.is_string() && b.is_string() && (op == "<" || op == ">" || op == "<=" || op == ">=")) {
        int c = a.as_string().compare(b.as_string());
        return Value(op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0);
    }
    if (!a.is_number() || !b.is_number())
        return fail(e, fmt::format("unsupported operands for '{}': {} and {}", op, type_name(a),
                                   type_name(b)));
    // Comparisons use doubles even for two integers; the arithmetic below keeps integers only when
    // both sides are integers.
    if (op == "<") return Value(a.as_double() < b.as_double());
    if (op == ">") return Value(a.as_double() > b.as_double());
    if (op == "<=") return Value(a.as_double() <= b.as_double());
    if (op == ">=") return Value(a.as_double() >= b.as_double());
    const bool ints = a.is_int() && b.is_int();
    if (op == "+")
        return ints ? Value(a.as_int() + b.as_int()) : Value(a.as_double() + b.as_double());
    if (op == "-")
        return ints ? Value(a.as_int() - b.as_int()) : Value(a.as_double() - b.as_double());
    if (op == "*")
        return ints ? Value(a.as_int() * b.as_int()) : Value(a.as_double() * b.as_double());
    // "/" always returns a double, so 4 / 2 is 2.0.
    if (op == "/") {
        if (b.as_double() == 0) return fail(e, "division by zero");
        return Value(a.as_double() / b.as_double());
    }
    if (op == "//" || op == "%") {
        if (b.as_double() == 0) return fail(e, "division by zero");
        // Integer results floor: for -7 // 2, C++ gives q = -3 and r = -1; r's sign differs from
        // 2's, so q becomes -4 and r becomes 1, matching -7 % 2 = 1.
        if (ints) {
            int64_t q = a.as_int() / b.as_int(), r = a.as_int() % b.as_int();
            if (r != 0 && ((r < 0) != (b.as_int() < 0))) --q, r += b.as_int();  // Python floors
            return op == "//" ? Value(q) : Value(r);
        }
        // Floating remainder is a - floor(a / b) * b, so -7.0 % 2 is -7 - (-4 * 2) = 1.0.
        double q = std::floor(a.as_double() / b.as_double());
        return op == "//" ? Value(q) : Value(a.as_double() - q * b.as_double());
    }
    // An integer base with a non-negative integer exponent gives an integer through pow and a
    // cast, so 2 ** 10 is 1024; any other pairing gives a double.
    if (op == "**")
        return ints && b.as_int() >= 0
                   ? Value(static_cast<int64_t>(std::pow(a.as_double(), b.as_double())))
                   : Value(std::pow(a.as_double(), b.as_double()));
    return fail(e, "unknown operator " + op);
}

namespace {

// Checks names only, not argument counts, and recurses through arguments, skipping null ones such
// as absent slice bounds, and through keyword arguments.
Result<void> validate_expr(const Expr& e) {
    if (e.kind == Expr::Kind::Filter &&
        std::find(kFilters.begin(), kFilters.end(), e.name) == kFilters.end())
        return fail(e, "unsupported filter '" + e.name + "'");
    if (e.kind == Expr::Kind::Test &&
        std::find(kTests.begin(), kTests.end(), e.name) == kTests.end())
        return fail(e, "unsupported test '" + e.name + "'");
    for (const auto& arg : e.args)
        if (arg) TRY(validate_expr(*arg));
    for (const auto& [_, arg] : e.kwargs) TRY(validate_expr(*arg));
    return {};
}

}  // namespace
}  // namespace detail

// Every node's expression, loop condition, branch conditions and all nested bodies are walked,
// whatever its kind.
Result<void> validate(const Body& body) {
    for (const Node& node : body) {
        for (const Expr* e : {node.expr.get(), node.condition.get()})
            if (e) TRY(detail::validate_expr(*e));
        for (const auto& [condition, branch] : node.branches) {
            TRY(detail::validate_expr(*condition));
            TRY(validate(branch));
        }
        TRY(validate(node.body));
        TRY(validate(node.else_body));
    }
    return {};
}

// A fresh Renderer per call, so scopes and the iteration count never carry over between renders;
// on error the partial output is discarded.
Result<std::string> render(const Body& body, const Object& globals) {
    detail::Renderer renderer(globals);
    TRY(renderer.run(body));
    return renderer.take();
}

}  // namespace ml::gguf::jinja
