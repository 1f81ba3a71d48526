#include "korean_engine/commands.h"

#include "korean_engine/korean_engine.h"

namespace korean_engine {

speech_pack::PackSlot& slot() {
    static speech_pack::PackSlot instance(pack());
    return instance;
}

void register_commands(ipc::CommandTable& table) {
    speech_pack::register_pack_commands(table, slot());
}

}  // namespace korean_engine
