/*
 * Tests ChatTemplate three ways: against fixture renderings, against small templates that cover
 * each supported construct and error message, and against deeply nested or very long templates
 * that parsing must refuse. render folds parse and render failures into its returned string under
 * distinct prefixes, so one string comparison checks success and failure alike.
 */
#include "ml/gguf/chat_template.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "testing/test_paths.h"

namespace ml::gguf {
namespace {

std::string read_text(const std::filesystem::path& path) {
    // Binary mode, so templates and expected renderings are compared byte for byte with no newline
    // translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string render(std::string_view source, std::vector<ChatMessage> messages = {}) {
    auto t = ChatTemplate::parse(source);
    // The prefix names the failing stage, so expected errors are compared as plain text.
    if (!t) return "parse error: " + t.error();
    auto out = t->apply({.messages = messages,
                         .add_generation_prompt = true,
                         .bos_token = "<s>",
                         .eos_token = "</s>"});
    return out ? *out : "render error: " + out.error();
}

TEST(ChatTemplate, ReferenceRenderingsByteForByte) {
    auto dir = testing_support::fixtures_dir() / "gguf" / "templates";
    // Skips rather than fails when the fixture directory has no renderings.json.
    if (!std::filesystem::exists(dir / "renderings.json"))
        GTEST_SKIP() << "fixtures absent: " << dir;
    auto cases = nlohmann::json::parse(read_text(dir / "renderings.json"));
    // Exactly eight cases are expected, so a fixture file with cases missing or added fails here.
    ASSERT_EQ(cases.size(), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c["template"].get<std::string>() + " / " +
                     c["conversation"].get<std::string>());
        auto t = ChatTemplate::parse(read_text(dir / c["template"].get<std::string>()));
        ASSERT_TRUE(t) << t.error();
        std::vector<ChatMessage> messages;
        for (const auto& m : c["messages"]) messages.push_back({m["role"], m["content"]});
        auto out = t->apply({.messages = messages,
                             .add_generation_prompt = c["add_generation_prompt"],
                             .bos_token = c["bos_token"],
                             .eos_token = c["eos_token"]});
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, c["jinja_rendering"].get<std::string>());
    }
}

TEST(ChatTemplate, LanguageSubset) {
    struct Case {
        const char* source;
        const char* expected;
    };
    // Expectations follow Python semantics: −7 // 2 floors to −4, 1.5 * 2 prints 3.0, and booleans
    // print as True and False.
    const Case cases[] = {
        {"{% for m in messages %}{{ loop.index0 }}{{ m.role[0]|upper }}{% if not loop.last %},{% "
         "endif %}{% endfor %}",
         "0U,1A"},
        {"{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}{% endfor "
         "%}{{ ns.n }}",
         "2"},
        {"{% set x = 1 %}{% for m in messages %}{% set x = 5 %}{% endfor %}{{ x }}",
         "1"},  // loop scope
        {"{{ messages[1:]|length }} {{ messages[-1].content }} {{ 'abc'[::-1] }} {{ [1,2,3][:-1] "
         "}}",
         "1 yo cba [1, 2]"},
        {"{{ (messages|selectattr('role', 'equalto', 'user')|list)[0].content|trim }}", "hi"},
        {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ 1.5 * 2 }} {{ 'a' ~ 1 }} {{ 'x' if none else "
         "'y' }}",
         "3 -4 1 3.0 a1 y"},
        {"{{ {'b': 1, 'a': [true, none, 'q\"']}|tojson }}",
         "{\"b\": 1, \"a\": [true, null, \"q\\\"\"]}"},
        {"{% for k, v in {'a': 1, 'b': 2}.items() if k != 'a' %}{{ k }}={{ v }}{% endfor %}",
         "b=2"},
        {"{{ undefined_name is defined }} {{ messages[0].tool_calls is not defined }} {{ 'ell' in "
         "'hello' }}",
         "False True True"},
        {"{{ ' a b '.strip().split(' ') }} {{ 'Hi'.startswith('H') }} {{ x|default('d') }}",
         "['a', 'b'] True d"},
        // trim_blocks removes the newline after a tag, lstrip_blocks the indentation before one.
        {"A\n  {% if true %}\nB\n  {% endif %}\nC", "A\nB\nC"},
        {"A  {%- if true -%}  B  {%- endif -%}  C{# note #}", "ABC"},
        {"{% for x in [] %}x{% else %}empty{% endfor %}", "empty"},
        {"{{ raise_exception('roles must alternate') }}",
         "render error: chat template: roles must alternate"},
        {"{% macro m() %}{% endmacro %}",
         "parse error: chat template: unsupported tag 'macro' at line 1"},
        {"{{ x|wordcount }}",
         "parse error: chat template: unsupported filter 'wordcount' at line 1"},
        {"{% if true %}open", "parse error: chat template: missing 'endif' at end of template"},
        {"{{ 'a' + }}",
         "parse error: chat template: expected an expression near end of tag at line 1"},
        {"{% for i in range(2000000) %}{% endfor %}",
         "render error: chat template: range() too long at line 1"},
    };
    // The user content carries surrounding spaces for the trim case, and "yo" is the last
    // message's content.
    const std::vector<ChatMessage> messages{{"user", " hi "}, {"assistant", "yo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(render(c.source, messages), c.expected);
    }
}

// Hostile templates (a model file is outside input) are refused before they can exhaust the
// stack in the parser, the renderer or when freed.
TEST(ChatTemplate, DeepOrHugeTemplatesAreRefused) {
    const std::string deep = "{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}";
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the rest of the
    // message is left unchecked.
    EXPECT_EQ(render(deep).rfind("parse error: chat template: expression nested too deeply", 0),
              0u);
    std::string chain = "{{ 1";
    for (int i = 0; i < 100000; ++i) chain += " + 1";
    EXPECT_EQ(render(chain + " }}").rfind("parse error: chat template: expression too long", 0),
              0u);
    std::string nots = "{{ ";
    for (int i = 0; i < 100000; ++i) nots += "not ";
    EXPECT_EQ(render(nots + "x }}").rfind("parse error: chat template: expression too long", 0),
              0u);
    // Cycles cannot form: what is stored is a copy.
    EXPECT_EQ(render("{% set a = [1] %}{{ a.append(a) }}{{ a|tojson }}"), "None[1, [1]]");
    // ns.self is a copy of ns made before ns had a self attribute, so ns.self.self is undefined
    // and renders empty.
    EXPECT_EQ(render("{% set ns = namespace(x=1) %}{% set ns.self = ns %}{{ ns.self.self }}"), "");
    std::string blocks;
    // 5000 unclosed if blocks: the nesting limit is what gets reported, not the missing endif.
    for (int i = 0; i < 5000; ++i) blocks += "{% if true %}";
    EXPECT_EQ(render(blocks).rfind("parse error: chat template: blocks nested too deeply", 0), 0u);
}

}  // namespace
}  // namespace ml::gguf
