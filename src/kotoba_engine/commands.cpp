#include "kotoba_engine/commands.h"

#include "kotoba_engine/kotoba_engine.h"

namespace kotoba_engine {

speech_pack::PackSlot& slot() {
    static speech_pack::PackSlot instance(pack());
    return instance;
}

void register_commands(ipc::CommandTable& table) {
    speech_pack::register_pack_commands(table, slot());
}

}  // namespace kotoba_engine
