#include "llm/gguf_chat_model.h"

#include <gtest/gtest.h>

#include "testing/test_paths.h"

namespace llm {
namespace {

// The real engine behind the slot: greedy replies repeat exactly, so the reused cache is reset.
TEST(GgufChatModel, GreedyRepliesRepeatOnOneContext) {
    auto path = ::testing_support::fixtures_dir() / "gguf" / "tiny-qwen2-q8_0.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
    auto model = build_gguf_chat_model(path.parent_path().string(), path.filename().string(), path);
    ASSERT_TRUE(model) << model.error();
    const ml::gguf::ChatMessage messages[] = {{"system", "You are a helpful assistant."},
                                              {"user", "Summarise."}};
    auto first = (*model)->chat(messages, {.max_tokens = 12});
    auto second = (*model)->chat(messages, {.temperature = 1.5, .max_tokens = 12});
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE((*first)->empty());
    EXPECT_EQ(**first, **second);  // top-k 1 ignores the temperature
    EXPECT_FALSE(build_gguf_chat_model("x", "absent.gguf", path.parent_path() / "absent.gguf"));
}

}  // namespace
}  // namespace llm
