// Functions, methods, filters and tests of the template subset.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ml/gguf/jinja/renderer.h"

namespace ml::gguf::jinja::detail {
namespace {

std::string strip(std::string_view s, std::string_view chars, bool left, bool right) {
    size_t b = left ? s.find_first_not_of(chars) : 0;
    if (b == std::string_view::npos) return {};
    size_t e = right ? s.find_last_not_of(chars) : s.size() - 1;
    return std::string(s.substr(b, e - b + 1));
}

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string map_case(std::string s, int (*f)(int)) {
    for (char& c : s) c = static_cast<char>(f(static_cast<unsigned char>(c)));
    return s;
}

std::string replace_text(const std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
        out.append(s, pos, hit - pos).append(to);
    return out.append(s, pos);
}

Value items_of(const Value& v) {
    Array items;
    if (v.is_object())
        for (const auto& [k, val] : v.object()) items.emplace_back(Array{Value(k), val});
    return Value(std::move(items));
}

}  // namespace

Result<Value> Renderer::call(const Expr& e) {
    const Expr& callee = *e.args[0];
    std::vector<Value> args = TRY(eval_args(e, 1));
    if (callee.kind == Expr::Kind::Attr)
        return method(e, TRY(eval(*callee.args[0])), callee.name, args);
    if (callee.kind != Expr::Kind::Name) return fail(e, "only functions and methods can be called");
    const std::string& name = callee.name;
    if (name == "raise_exception")
        return error("chat template: " +
                     (args.empty() ? std::string("error") : args[0].to_output()));
    if (name == "namespace") {
        Object o;
        for (const auto& [k, v] : e.kwargs) o.emplace_back(k, TRY(eval(*v)));
        return Value(std::move(o));
    }
    if (name == "range") {
        if (args.empty() || args.size() > 3 ||
            !std::all_of(args.begin(), args.end(), [](const Value& v) { return v.is_int(); }))
            return fail(e, "range() takes one to three integers");
        int64_t start = args.size() > 1 ? args[0].as_int() : 0;
        int64_t stop = args.size() > 1 ? args[1].as_int() : args[0].as_int();
        int64_t step = args.size() > 2 ? args[2].as_int() : 1;
        if (step == 0) return fail(e, "range() step cannot be zero");
        Array out;
        for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
            if (out.size() >= kMaxIterations) return fail(e, "range() too long");
            out.emplace_back(i);
        }
        return Value(std::move(out));
    }
    return fail(e, "unknown function '" + name + "'");
}

Result<Value> Renderer::method(const Expr& e, const Value& self, const std::string& name,
                               const std::vector<Value>& args) {
    auto string_arg = [&](size_t i, std::string fallback) {
        return i < args.size() && args[i].is_string() ? args[i].as_string() : fallback;
    };
    if (self.is_string()) {
        const std::string& s = self.as_string();
        if (name == "strip") return Value(strip(s, string_arg(0, std::string(kSpace)), true, true));
        if (name == "lstrip")
            return Value(strip(s, string_arg(0, std::string(kSpace)), true, false));
        if (name == "rstrip")
            return Value(strip(s, string_arg(0, std::string(kSpace)), false, true));
        if (name == "upper") return Value(map_case(s, ::toupper));
        if (name == "lower") return Value(map_case(s, ::tolower));
        if (name == "startswith") return Value(s.starts_with(string_arg(0, "")));
        if (name == "endswith") return Value(s.ends_with(string_arg(0, "")));
        if (name == "replace") return Value(replace_text(s, string_arg(0, ""), string_arg(1, "")));
        if (name == "split") {
            Array parts;
            std::string separator = string_arg(0, "");
            if (separator.empty()) {
                size_t i = 0;
                while (true) {
                    i = s.find_first_not_of(kSpace, i);
                    if (i == std::string::npos) break;
                    size_t j = s.find_first_of(kSpace, i);
                    parts.emplace_back(
                        s.substr(i, j == std::string::npos ? std::string::npos : j - i));
                    if (j == std::string::npos) break;
                    i = j;
                }
            } else {
                size_t pos = 0;
                for (size_t hit; (hit = s.find(separator, pos)) != std::string::npos;
                     pos = hit + separator.size())
                    parts.emplace_back(s.substr(pos, hit - pos));
                parts.emplace_back(s.substr(pos));
            }
            return Value(std::move(parts));
        }
    }
    if (self.is_object()) {
        if (name == "items") return items_of(self);
        if (name == "keys" || name == "values") {
            Array out;
            for (const auto& [k, v] : self.object()) out.push_back(name == "keys" ? Value(k) : v);
            return Value(std::move(out));
        }
        if (name == "get") {
            if (args.empty() || !args[0].is_string()) return fail(e, "get() needs a key");
            Value v = self.get(args[0].as_string());
            return v.is_undefined() && args.size() > 1 ? args[1]
                   : v.is_undefined()                  ? Value(None{})
                                                       : v;
        }
    }
    if (self.is_array() && name == "append" && args.size() == 1) {
        self.array().push_back(args[0].clone());
        return Value(None{});
    }
    return fail(e, fmt::format("unknown method '{}' of {}", name, type_name(self)));
}

Result<Value> Renderer::filter(const Expr& e) {
    Value v = TRY(eval(*e.args[0]));
    std::vector<Value> args = TRY(eval_args(e, 1));
    const std::string& name = e.name;
    if (name == "trim") return Value(strip(v.to_output(), kSpace, true, true));
    if (name == "length" || name == "count") {
        if (v.is_string()) return Value(static_cast<int64_t>(v.as_string().size()));
        if (v.is_array()) return Value(static_cast<int64_t>(v.array().size()));
        if (v.is_object()) return Value(static_cast<int64_t>(v.object().size()));
        return fail(e, "length of " + type_name(v));
    }
    if (name == "tojson") {
        Value indent = TRY(kwarg(e, "indent"));
        if (indent.is_undefined() && !args.empty()) indent = args[0];
        return Value(v.to_json(indent.is_int() ? static_cast<int>(indent.as_int()) : -1));
    }
    if (name == "string") return Value(v.to_output());
    if (name == "safe") return v;
    if (name == "upper") return Value(map_case(v.to_output(), ::toupper));
    if (name == "lower") return Value(map_case(v.to_output(), ::tolower));
    if (name == "capitalize") {
        std::string s = map_case(v.to_output(), ::tolower);
        if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return Value(std::move(s));
    }
    if (name == "replace") {
        if (args.size() < 2) return fail(e, "replace needs two arguments");
        return Value(replace_text(v.to_output(), args[0].to_output(), args[1].to_output()));
    }
    if (name == "list") return Value(TRY(iterate(v, e)));
    if (name == "items") return items_of(v);
    if (name == "first" || name == "last") {
        Array items = TRY(iterate(v, e));
        if (items.empty()) return Value();
        return name == "first" ? items.front() : items.back();
    }
    if (name == "join") {
        Array items = TRY(iterate(v, e));
        std::string separator = args.empty() ? "" : args[0].to_output();
        std::string out;
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? separator : "") + items[i].to_output();
        return Value(std::move(out));
    }
    if (name == "default" || name == "d") {
        bool boolean = args.size() > 1 && args[1].truthy();
        if (v.is_undefined() || (boolean && !v.truthy())) return args.empty() ? Value("") : args[0];
        return v;
    }
    if (name == "int") {
        if (v.is_number()) return Value(static_cast<int64_t>(v.as_double()));
        if (v.is_string())
            return Value(static_cast<int64_t>(std::strtoll(v.as_string().c_str(), nullptr, 10)));
        return Value(int64_t{0});
    }
    if (name == "float") {
        if (v.is_number()) return Value(v.as_double());
        if (v.is_string()) return Value(std::strtod(v.as_string().c_str(), nullptr));
        return Value(0.0);
    }
    if (name == "map") {
        Value attribute = TRY(kwarg(e, "attribute"));
        if (!attribute.is_string()) return fail(e, "map supports attribute= only");
        Array out;
        for (const Value& item : TRY(iterate(v, e))) out.push_back(member(item, attribute));
        return Value(std::move(out));
    }
    if (name == "selectattr" || name == "rejectattr") {
        if (args.empty() || !args[0].is_string()) return fail(e, name + " needs an attribute name");
        Array out;
        for (const Value& item : TRY(iterate(v, e))) {
            Value field = member(item, args[0]);
            bool pass = args.size() < 2 ? field.truthy()
                                        : TRY(apply_test(e, args[1].to_output(), field,
                                                         {args.begin() + 2, args.end()}));
            if (pass == (name == "selectattr")) out.push_back(item);
        }
        return Value(std::move(out));
    }
    return fail(e, "unsupported filter '" + name + "'");
}

Result<bool> Renderer::test(const Expr& e) {
    Value v = TRY(eval(*e.args[0]));
    return apply_test(e, e.name, v, TRY(eval_args(e, 1)));
}

Result<bool> Renderer::apply_test(const Expr& e, const std::string& name, const Value& v,
                                  const std::vector<Value>& args) {
    if (name == "defined") return !v.is_undefined();
    if (name == "undefined") return v.is_undefined();
    if (name == "none") return v.is_none();
    if (name == "string") return v.is_string();
    if (name == "number") return v.is_number() && !v.is_bool();
    if (name == "integer") return v.is_int();
    if (name == "float") return v.is_number() && !v.is_int();
    if (name == "mapping") return v.is_object();
    if (name == "iterable") return v.is_array() || v.is_object() || v.is_string();
    if (name == "sequence") return v.is_array() || v.is_string();
    if (name == "boolean") return v.is_bool();
    if (name == "true") return v.is_bool() && v.as_bool();
    if (name == "false") return v.is_bool() && !v.as_bool();
    if (name == "equalto" || name == "eq") {
        if (args.empty()) return fail(e, name + " needs a value");
        return v == args[0];
    }
    if (name == "odd" || name == "even") {
        if (!v.is_int()) return fail(e, name + " needs an integer");
        return (v.as_int() % 2 != 0) == (name == "odd");
    }
    return fail(e, "unsupported test '" + name + "'");
}

}  // namespace ml::gguf::jinja::detail
