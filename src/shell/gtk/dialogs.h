#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "shell/shell.h"

// Message and open-file dialogs that never block the main loop: each answers through its
// callback when the user responds. Thread-safety: main thread only.
namespace shell::gtk::detail {

void show_message(GtkWindow* parent, MessageDialog dialog, std::function<void(bool)> answer);
void pick_file(GtkWindow* parent, OpenFileDialog dialog,
               std::function<void(std::optional<std::filesystem::path>)> answer);

}  // namespace shell::gtk::detail
