#include "commands.h"

#include "database/database_commands.h"
#include "ipc/command_table.h"

namespace murnavel {

// Each module adds its rows in its own register_commands(); a row is added only once its
// handler is real.
void register_commands(ipc::CommandTable& table) {
    database::register_commands(table);
}

}  // namespace murnavel
