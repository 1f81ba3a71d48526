#pragma once

// Declarations of the ipc types that other headers name by reference or pointer.
namespace ipc {

class AppHandle;
class CommandTable;
class EventBus;
class StateRegistry;
struct Event;

}  // namespace ipc
