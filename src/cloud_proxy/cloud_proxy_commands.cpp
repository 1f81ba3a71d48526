#include "cloud_proxy/cloud_proxy_commands.h"

#include "cloud_proxy/cloud_proxy.h"
#include "ipc/command_table.h"

namespace cloud_proxy {

void register_commands(ipc::CommandTable& table) {
    table.add_async(
        "cloud_request", {"url", "method", "body", "authToken", "apiKey", "timeoutSecs"},
        [](std::string url, std::string method, std::optional<std::string> body,
           std::string auth_token, std::string api_key, std::optional<std::uint64_t> timeout_secs)
            -> runtime::Task<Result<nlohmann::ordered_json>> {
            CloudRequest request{std::move(url),        std::move(method),  std::move(body),
                                 std::move(auth_token), std::move(api_key), timeout_secs};
            auto send = [&request] { return cloud_request(request); };
            auto response = co_await runtime::spawn_blocking(std::move(send));
            auto answered = CO_TRY(std::move(response));
            nlohmann::ordered_json out;
            out["status"] = answered.status;
            out["body"] = std::move(answered.body);
            co_return out;
        });
}

}  // namespace cloud_proxy
