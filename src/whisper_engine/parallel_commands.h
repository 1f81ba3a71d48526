#pragma once

#include <memory>

#include "runtime/sync.h"
#include "whisper_engine/parallel_processor.h"

namespace ipc {
class CommandTable;
}

// The parallel-processing commands and their managed state. The interface calls none of them;
// they are a native interface for batch transcription of audio already in memory.
namespace whisper_engine {

class SystemMonitor;

struct ParallelProcessorState {
    // An empty processor slot and a fresh system monitor; workers get Whisper engines.
    static std::shared_ptr<ParallelProcessorState> create(
        parallel_processor::EngineFactory factory = parallel_processor::whisper_engine_factory(),
        std::shared_ptr<SystemMonitor> monitor = nullptr);

    runtime::AsyncRwLock lock{"parallel processor slot"};
    std::shared_ptr<parallel_processor::ParallelProcessor> processor;  // guarded by lock
    std::shared_ptr<SystemMonitor> system_monitor;
    parallel_processor::EngineFactory factory;  // the workers' engines (tests plug one in)
};

void register_parallel_commands(ipc::CommandTable& table);

}  // namespace whisper_engine
