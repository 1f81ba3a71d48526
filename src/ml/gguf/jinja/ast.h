#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ml/gguf/jinja/value.h"

// The parsed form of a template: statements holding expression trees.
namespace ml::gguf::jinja {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum class Kind {
        Literal,
        Name,
        List,
        Dict,
        Attr,
        Index,
        Slice,
        Call,
        Filter,
        Test,
        Unary,
        Binary,
        Ternary
    };
    Kind kind = Kind::Literal;
    int line = 0;
    Value literal;
    std::string name;      // name, attribute, filter, test or operator
    bool negated = false;  // "is not"
    // Children: the operand first (for Attr/Index/Slice/Call/Filter/Test/Unary/Binary), then
    // arguments; Ternary holds value, condition, alternative; Slice keeps null for absent bounds.
    std::vector<ExprPtr> args;
    std::vector<std::pair<std::string, ExprPtr>> kwargs;
};

struct Node;
using Body = std::vector<Node>;

struct Node {
    enum class Kind { Text, Output, If, For, Set };
    Kind kind = Kind::Text;
    int line = 0;
    std::string text;                                // Text
    ExprPtr expr;                                    // Output, Set value, For iterable
    std::vector<std::pair<ExprPtr, Body>> branches;  // If: conditions with their bodies
    Body else_body;                                  // If and For
    std::vector<std::string> vars;                   // For loop variables
    ExprPtr condition;                               // For: the "if" filter
    Body body;                                       // For
    std::string target, target_attribute;            // Set: name, or name.attribute
};

}  // namespace ml::gguf::jinja
