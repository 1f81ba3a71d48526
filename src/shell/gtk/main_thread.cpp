#include "shell/gtk/main_thread.h"

#include <thread>

#include <glib.h>

namespace shell::gtk::detail {
namespace {
std::thread::id g_main_thread;
}

void mark_main_thread() {
    g_main_thread = std::this_thread::get_id();
}

bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

void post(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> run_or_post(std::function<Result<void>()> work) {
    if (on_main_thread()) return work();
    post([work = std::move(work)] { (void)work(); });
    return {};
}

}  // namespace shell::gtk::detail
