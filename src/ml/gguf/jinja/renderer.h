#pragma once

#include <string>
#include <vector>

#include "ml/gguf/jinja/ast.h"
#include "result.h"

// The tree-walking renderer behind render(); shared by render.cpp and builtins.cpp only.
namespace ml::gguf::jinja::detail {

// Bounds a template from a file so that it cannot loop or grow without end.
constexpr size_t kMaxIterations = 1'000'000;
constexpr size_t kMaxOutput = 64u << 20;

std::unexpected<std::string> fail(const Expr& e, const std::string& cause);
// Elements a for loop or filter walks: list items, object keys, string characters.
Result<Array> iterate(const Value& v, const Expr& where);

// Renders one template once. Thread-safety: one thread.
class Renderer {
public:
    explicit Renderer(const Object& globals) { m_scopes.push_back(globals); }

    Result<void> run(const Body& body);
    std::string take() { return std::move(m_out); }

private:
    Result<void> run_if(const Node& node);

    Result<void> run_for(const Node& node);

    Result<void> bind(const Node& node, const Value& item);

    Result<void> run_set(const Node& node);

    Value lookup(const std::string& name) const;

    Result<std::vector<Value>> eval_args(const Expr& e, size_t from);
    Result<Value> kwarg(const Expr& e, std::string_view key);

    Result<Value> eval(const Expr& e);

    static Value member(const Value& target, const Value& key);

    Result<Value> slice(const Expr& e);

    Result<Value> binary(const Expr& e);

    Result<Value> call(const Expr& e);
    Result<Value> method(const Expr& e, const Value& self, const std::string& name,
                         const std::vector<Value>& args);
    Result<Value> filter(const Expr& e);
    Result<bool> test(const Expr& e);
    Result<bool> apply_test(const Expr& e, const std::string& name, const Value& v,
                            const std::vector<Value>& args);

    std::vector<Object> m_scopes;
    std::string m_out;
    size_t m_iterations = 0;
};

}  // namespace ml::gguf::jinja::detail
