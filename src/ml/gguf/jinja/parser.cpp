#include "ml/gguf/jinja/parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>

#include <fmt/format.h>

#include "ml/gguf/jinja/segments.h"

namespace ml::gguf::jinja {
namespace {

// ---- expression tokens ------------------------------------------------------------------------

struct Token {
    enum class Kind { Name, Integer, Float, String, Operator, End } kind = Token::Kind::End;
    std::string text;
    int64_t integer = 0;
    double number = 0;
};

Result<std::vector<Token>> lex(std::string_view s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    auto fail = [&](const std::string& cause) {
        return error(fmt::format("chat template: {} at line {}", cause, line));
    };
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            out.push_back({Token::Kind::Name, std::string(s.substr(i, j - i))});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            bool is_float = false;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                                    (s[j] == '.' && !is_float && j + 1 < s.size() &&
                                     std::isdigit(static_cast<unsigned char>(s[j + 1]))))) {
                if (s[j] == '.') is_float = true;
                ++j;
            }
            Token t{is_float ? Token::Kind::Float : Token::Kind::Integer,
                    std::string(s.substr(i, j - i))};
            if (is_float)
                t.number = std::stod(t.text);
            else if (std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.integer).ec !=
                     std::errc())
                return fail("integer out of range");
            out.push_back(std::move(t));
            i = j;
        } else if (c == '\'' || c == '"') {
            std::string value;
            size_t j = i + 1;
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] != '\\' || j + 1 >= s.size()) {
                    value += s[j];
                    continue;
                }
                const char e = s[++j];
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            }
            if (j >= s.size()) return fail("unterminated string");
            out.push_back({Token::Kind::String, std::move(value)});
            i = j + 1;
        } else {
            static constexpr std::string_view two[] = {"==", "!=", "<=", ">=", "//", "**"};
            std::string op(1, c);
            for (auto t : two)
                if (s.substr(i, 2) == t) op = std::string(t);
            if (op.size() == 1 &&
                std::string_view("+-*/%~()[]{},.:|=<>").find(c) == std::string_view::npos)
                return fail(fmt::format("unexpected character '{}'", c));
            out.push_back({Token::Kind::Operator, op});
            i += op.size();
        }
    }
    out.push_back({Token::Kind::End, {}});
    return out;
}

// ---- expressions ------------------------------------------------------------------------------

class ExprParser {
public:
    ExprParser(std::vector<Token> tokens, int line) : m_tokens(std::move(tokens)), m_line(line) {}

    Result<ExprPtr> expression() {
        // Deep or huge trees would exhaust the stack when evaluated or freed.
        if (++m_depth > kMaxDepth) return fail("expression nested too deeply");
        auto e = ternary();
        --m_depth;
        return e;
    }
    Result<ExprPtr> or_expression() { return binary_or(); }
    bool at_end() const { return peek().kind == Token::Kind::End; }
    bool accept_name(std::string_view name) {
        if (peek().kind == Token::Kind::Name && peek().text == name) return ++m_pos, true;
        return false;
    }
    bool accept_op(std::string_view op) {
        if (peek().kind == Token::Kind::Operator && peek().text == op) return ++m_pos, true;
        return false;
    }
    Result<std::string> name() {
        if (peek().kind != Token::Kind::Name) return fail("expected a name");
        return m_tokens[m_pos++].text;
    }
    std::unexpected<std::string> fail(const std::string& cause) const {
        std::string near = peek().kind == Token::Kind::End ? "end of tag" : "'" + peek().text + "'";
        return error(fmt::format("chat template: {} near {} at line {}", cause, near, m_line));
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    ExprPtr make(Expr::Kind kind, std::string name = {}) {
        ++m_nodes;
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = m_line;
        e->name = std::move(name);
        return e;
    }
    Result<ExprPtr> binary(std::string op, ExprPtr a, ExprPtr b) {
        TRY(check_size());
        auto e = make(Expr::Kind::Binary, std::move(op));
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        return e;
    }

    Result<ExprPtr> ternary() {
        auto value = TRY(binary_or());
        if (!accept_name("if")) return value;
        auto condition = TRY(binary_or());
        ExprPtr alternative = accept_name("else") ? TRY(ternary()) : make(Expr::Kind::Literal);
        auto e = make(Expr::Kind::Ternary);
        e->args.push_back(std::move(value));
        e->args.push_back(std::move(condition));
        e->args.push_back(std::move(alternative));
        return e;
    }
    Result<ExprPtr> binary_or() {
        auto left = TRY(binary_and());
        while (accept_name("or")) left = TRY(binary("or", std::move(left), TRY(binary_and())));
        return left;
    }
    Result<ExprPtr> binary_and() {
        auto left = TRY(unary_not());
        while (accept_name("and")) left = TRY(binary("and", std::move(left), TRY(unary_not())));
        return left;
    }
    Result<ExprPtr> unary_not() {
        if (accept_name("not")) {
            TRY(check_size());
            auto e = make(Expr::Kind::Unary, "not");
            e->args.push_back(TRY(unary_not()));
            return e;
        }
        return compare();
    }
    Result<ExprPtr> compare() {
        auto left = TRY(math1());
        while (true) {
            std::string op;
            for (const char* candidate : {"==", "!=", "<=", ">=", "<", ">"})
                if (accept_op(candidate)) op = candidate;
            if (op.empty() && accept_name("in")) op = "in";
            if (op.empty() && peek().kind == Token::Kind::Name && peek().text == "not" &&
                m_tokens[m_pos + 1].kind == Token::Kind::Name && m_tokens[m_pos + 1].text == "in") {
                m_pos += 2;
                op = "not in";
            }
            if (op.empty()) return left;
            left = TRY(binary(op, std::move(left), TRY(math1())));
        }
    }
    Result<ExprPtr> math1() {
        auto left = TRY(concat());
        while (true) {
            if (accept_op("+"))
                left = TRY(binary("+", std::move(left), TRY(concat())));
            else if (accept_op("-"))
                left = TRY(binary("-", std::move(left), TRY(concat())));
            else
                return left;
        }
    }
    Result<ExprPtr> concat() {
        auto left = TRY(math2());
        while (accept_op("~")) left = TRY(binary("~", std::move(left), TRY(math2())));
        return left;
    }
    Result<ExprPtr> math2() {
        auto left = TRY(power());
        while (true) {
            std::string op;
            for (const char* candidate : {"*", "//", "/", "%"})
                if (op.empty() && accept_op(candidate)) op = candidate;
            if (op.empty()) return left;
            left = TRY(binary(op, std::move(left), TRY(power())));
        }
    }
    Result<ExprPtr> power() {
        auto left = TRY(unary());
        while (accept_op("**")) left = TRY(binary("**", std::move(left), TRY(unary())));
        return left;
    }
    Result<ExprPtr> unary() {
        if (accept_op("-")) {
            TRY(check_size());
            auto e = make(Expr::Kind::Unary, "-");
            e->args.push_back(TRY(unary()));
            return filters(std::move(e));
        }
        return filters(TRY(postfix(TRY(primary()))));
    }
    Result<ExprPtr> filters(ExprPtr node) {
        while (true) {
            TRY(check_size());
            if (accept_op("|")) {
                auto e = make(Expr::Kind::Filter, TRY(name()));
                e->args.push_back(std::move(node));
                if (accept_op("(")) TRY(call_arguments(*e));
                node = std::move(e);
            } else if (accept_name("is")) {
                auto e = make(Expr::Kind::Test);
                e->negated = accept_name("not");
                e->name = TRY(name());
                e->args.push_back(std::move(node));
                if (accept_op("(")) TRY(call_arguments(*e));
                node = std::move(e);
            } else {
                return node;
            }
        }
    }
    Result<void> call_arguments(Expr& e) {
        if (accept_op(")")) return {};
        do {
            if (peek().kind == Token::Kind::Name &&
                m_tokens[m_pos + 1].kind == Token::Kind::Operator &&
                m_tokens[m_pos + 1].text == "=") {
                std::string key = m_tokens[m_pos].text;
                m_pos += 2;
                e.kwargs.emplace_back(std::move(key), TRY(expression()));
            } else {
                e.args.push_back(TRY(expression()));
            }
        } while (accept_op(","));
        if (!accept_op(")")) return fail("expected ')'");
        return {};
    }
    Result<ExprPtr> postfix(ExprPtr node) {
        while (true) {
            TRY(check_size());
            if (accept_op(".")) {
                auto e = make(Expr::Kind::Attr, TRY(name()));
                e->args.push_back(std::move(node));
                node = std::move(e);
            } else if (accept_op("[")) {
                ExprPtr first = (peek().kind == Token::Kind::Operator && peek().text == ":")
                                    ? nullptr
                                    : TRY(expression());
                if (accept_op(":")) {
                    auto e = make(Expr::Kind::Slice);
                    e->args.push_back(std::move(node));
                    e->args.push_back(std::move(first));
                    bool closed = peek().kind == Token::Kind::Operator &&
                                  (peek().text == "]" || peek().text == ":");
                    e->args.push_back(closed ? nullptr : TRY(expression()));
                    if (accept_op(":")) {
                        bool end = peek().kind == Token::Kind::Operator && peek().text == "]";
                        e->args.push_back(end ? nullptr : TRY(expression()));
                    }
                    node = std::move(e);
                } else {
                    auto e = make(Expr::Kind::Index);
                    e->args.push_back(std::move(node));
                    e->args.push_back(std::move(first));
                    node = std::move(e);
                }
                if (!accept_op("]")) return fail("expected ']'");
            } else if (accept_op("(")) {
                auto e = make(Expr::Kind::Call);
                e->args.push_back(std::move(node));
                TRY(call_arguments(*e));
                node = std::move(e);
            } else {
                return node;
            }
        }
    }
    Result<ExprPtr> primary() {
        const Token t = peek();
        switch (t.kind) {
            case Token::Kind::Name: {
                ++m_pos;
                auto e = make(Expr::Kind::Literal);
                if (t.text == "true" || t.text == "True")
                    e->literal = true;
                else if (t.text == "false" || t.text == "False")
                    e->literal = false;
                else if (t.text == "none" || t.text == "None")
                    e->literal = None{};
                else
                    e = make(Expr::Kind::Name, t.text);
                return e;
            }
            case Token::Kind::Integer:
            case Token::Kind::Float: {
                ++m_pos;
                auto e = make(Expr::Kind::Literal);
                e->literal = t.kind == Token::Kind::Integer ? Value(t.integer) : Value(t.number);
                return e;
            }
            case Token::Kind::String: {
                std::string text;
                while (peek().kind == Token::Kind::String)
                    text += m_tokens[m_pos++].text;  // adjacent literals join
                auto e = make(Expr::Kind::Literal);
                e->literal = std::move(text);
                return e;
            }
            case Token::Kind::Operator: {
                if (accept_op("(")) {
                    auto inner = TRY(expression());
                    if (accept_op(",")) {  // a tuple: treated as a list
                        auto list = make(Expr::Kind::List);
                        list->args.push_back(std::move(inner));
                        if (!(peek().kind == Token::Kind::Operator && peek().text == ")")) do
                                list->args.push_back(TRY(expression()));
                            while (accept_op(","));
                        inner = std::move(list);
                    }
                    if (!accept_op(")")) return fail("expected ')'");
                    return inner;
                }
                if (accept_op("[")) {
                    auto list = make(Expr::Kind::List);
                    if (!accept_op("]")) {
                        do {
                            if (peek().kind == Token::Kind::Operator && peek().text == "]") break;
                            list->args.push_back(TRY(expression()));
                        } while (accept_op(","));
                        if (!accept_op("]")) return fail("expected ']'");
                    }
                    return list;
                }
                if (accept_op("{")) {
                    auto dict = make(Expr::Kind::Dict);
                    if (!accept_op("}")) {
                        do {
                            if (peek().kind == Token::Kind::Operator && peek().text == "}") break;
                            dict->args.push_back(TRY(expression()));
                            if (!accept_op(":")) return fail("expected ':'");
                            dict->args.push_back(TRY(expression()));
                        } while (accept_op(","));
                        if (!accept_op("}")) return fail("expected '}'");
                    }
                    return dict;
                }
                return fail("unexpected operator");
            }
            case Token::Kind::End:
                break;
        }
        return fail("expected an expression");
    }

    Result<void> check_size() const {
        if (m_nodes > kMaxNodes) return fail("expression too long");
        return {};
    }

    static constexpr int kMaxDepth = 100;
    static constexpr size_t kMaxNodes = 2000;
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    int m_depth = 0;
    size_t m_nodes = 0;
    int m_line;
};

// ---- statements -------------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::vector<Segment> segments) : m_segments(std::move(segments)) {}

    // Parses until one of `terminators` (returned in `found`) or the end of input.
    Result<Body> body(std::initializer_list<std::string_view> terminators, std::string* found,
                      std::unique_ptr<ExprParser>* terminator_tag) {
        if (++m_depth > kMaxDepth)
            return error(fmt::format("chat template: blocks nested too deeply at line {}",
                                     m_index < m_segments.size() ? m_segments[m_index].line : 0));
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        Body out;
        while (m_index < m_segments.size()) {
            const Segment& s = m_segments[m_index++];
            if (s.kind == Segment::Kind::Comment) continue;
            if (s.kind == Segment::Kind::Text) {
                Node n;
                n.kind = Node::Kind::Text;
                n.text = s.content;
                out.push_back(std::move(n));
                continue;
            }
            auto parser = std::make_unique<ExprParser>(TRY(lex(s.content, s.line)), s.line);
            if (s.kind == Segment::Kind::Var) {
                Node n;
                n.kind = Node::Kind::Output;
                n.line = s.line;
                n.expr = TRY(parser->expression());
                if (!parser->at_end()) return parser->fail("unexpected text");
                out.push_back(std::move(n));
                continue;
            }
            std::string keyword = TRY(parser->name());
            for (auto t : terminators)
                if (keyword == t) {
                    *found = keyword;
                    if (terminator_tag) *terminator_tag = std::move(parser);
                    return out;
                }
            if (keyword == "if")
                out.push_back(TRY(if_statement(*parser, s.line)));
            else if (keyword == "for")
                out.push_back(TRY(for_statement(*parser, s.line)));
            else if (keyword == "set")
                out.push_back(TRY(set_statement(*parser, s.line)));
            else if (keyword.starts_with("end") || keyword == "elif" || keyword == "else")
                return error(
                    fmt::format("chat template: unexpected '{}' at line {}", keyword, s.line));
            else
                return error(
                    fmt::format("chat template: unsupported tag '{}' at line {}", keyword, s.line));
        }
        if (terminators.size() > 0)
            return error(fmt::format("chat template: missing '{}' at end of template",
                                     *(terminators.end() - 1)));
        return out;
    }

private:
    Result<Node> if_statement(ExprParser& tag, int line) {
        Node n;
        n.kind = Node::Kind::If;
        n.line = line;
        auto condition = TRY(tag.expression());
        if (!tag.at_end()) return tag.fail("unexpected text");
        while (true) {
            std::string found;
            std::unique_ptr<ExprParser> next;
            auto body_nodes = TRY(body({"elif", "else", "endif"}, &found, &next));
            n.branches.emplace_back(std::move(condition), std::move(body_nodes));
            if (found == "elif") {
                condition = TRY(next->expression());
                continue;
            }
            if (found == "else") n.else_body = TRY(body({"endif"}, &found, nullptr));
            return n;
        }
    }

    Result<Node> for_statement(ExprParser& tag, int line) {
        Node n;
        n.kind = Node::Kind::For;
        n.line = line;
        do n.vars.push_back(TRY(tag.name()));
        while (tag.accept_op(","));
        if (!tag.accept_name("in")) return tag.fail("expected 'in'");
        n.expr = TRY(tag.or_expression());
        if (tag.accept_name("if")) n.condition = TRY(tag.or_expression());
        if (tag.accept_name("recursive"))
            return error(fmt::format("chat template: unsupported recursive loop at line {}", line));
        if (!tag.at_end()) return tag.fail("unexpected text");
        std::string found;
        n.body = TRY(body({"else", "endfor"}, &found, nullptr));
        if (found == "else") n.else_body = TRY(body({"endfor"}, &found, nullptr));
        return n;
    }

    Result<Node> set_statement(ExprParser& tag, int line) {
        Node n;
        n.kind = Node::Kind::Set;
        n.line = line;
        n.target = TRY(tag.name());
        if (tag.accept_op(".")) n.target_attribute = TRY(tag.name());
        if (!tag.accept_op("="))
            return error(fmt::format("chat template: unsupported block 'set' at line {}", line));
        n.expr = TRY(tag.expression());
        if (!tag.at_end()) return tag.fail("unexpected text");
        return n;
    }

    static constexpr int kMaxDepth = 100;
    std::vector<Segment> m_segments;
    size_t m_index = 0;
    int m_depth = 0;
};

}  // namespace

Result<Body> parse(std::string_view source) {
    Parser parser(TRY(segment(source)));
    std::string found;
    return parser.body({}, &found, nullptr);
}

}  // namespace ml::gguf::jinja
