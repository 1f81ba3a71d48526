#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"
#include "runtime/task.h"
#include "summary/model_call.h"

// Translation of generated text into the user's language with one more model call each
// (temperature 0). An unsupported target or a translation that broke the markdown's
// structure gives the input back; only a failed model call is an error.
// Thread-safety: any task; calls within one function are sequential.
namespace translation {

runtime::Task<Result<std::string>> translate_markdown_to(const summary::ModelClient& client,
                                                         const summary::ModelSettings& settings,
                                                         std::string markdown, std::string target);
// Texts shorter than 30 bytes come back untranslated.
runtime::Task<Result<std::string>> translate_chat_to(const summary::ModelClient& client,
                                                     const summary::ModelSettings& settings,
                                                     std::string text, std::string target);
runtime::Task<Result<std::string>> translate_text_inner(const summary::ModelClient& client,
                                                        const summary::ModelSettings& settings,
                                                        std::string text, std::string target);

// Translates the strings at each path ("topic", "list[]", "list[].field", "[].field",
// "a[].b[].field") in place; a failing path is logged and left as far as it got. Blank
// strings stay as they are, without a call.
runtime::Task<nlohmann::json> translate_json_values(const summary::ModelClient& client,
                                                    const summary::ModelSettings& settings,
                                                    nlohmann::json value,
                                                    std::vector<std::string> paths,
                                                    std::string target);

}  // namespace translation
