#pragma once

// Declarations of the database types that other headers name by reference or pointer.
namespace database {

class Connection;
class DatabaseManager;
class Pool;
class PooledConnection;
class Row;
class Statement;
class Transaction;
struct AppState;

}  // namespace database
