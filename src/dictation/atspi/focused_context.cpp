/*
 * Reads the text at the user's focus over the accessibility bus, and provides the bus address and
 * connection helpers that the focus follower also uses. read_focused_context and
 * read_focused_element both go through one Connection, which serialises reads with a mutex, opens
 * the private connection on demand, and gives each read a Reader bounded by kBudget. The Reader
 * asks the registry for applications, prefers those of the given process, falls back to the
 * follower's memory and then to any active window. It then reads role, selection and value, and
 * choose_context picks one. Every request passes through call, which enforces the deadline, skips
 * peers that have timed out, and marks a closed connection as lost.
 */
#include "dictation/atspi/focused_context.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "dictation/atspi/bus.h"
#include "dictation/atspi/focus_follower.h"
#include "dictation/proto.h"
#include "logging/log.h"
#include "utils/text.h"

namespace dictation::atspi {
namespace {

constexpr std::string_view kModule = "dictation";
constexpr std::size_t kMaxContextChars = 2000;
// One call may take this long: a busy machine can keep a live application from answering for
// a good part of a second. A peer that lets a call run out is asked nothing more in that read,
// so a hung application costs one call's limit.
constexpr auto kCallLimit = std::chrono::milliseconds(1500);
// The whole read, however many peers and calls it takes.
constexpr auto kBudget = std::chrono::milliseconds(4000);
// A tree without the collection interface is walked up to this many elements.
constexpr int kMaxWalked = 2000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";

// Owns one GVariant reference.
struct VariantUnref {
    // Accepts null, so a failed call's empty reply needs no check.
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

using Element = ElementRef;

// Callers pass only replies that call typed as "(a(so))". Each pair is an application bus name and
// an object path, copied into strings before the iterator is freed.
std::vector<Element> read_elements(GVariant* reply) {
    std::vector<Element> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(iter);
    return out;
}

// The AT-SPI protocol spoken over a private connection to the accessibility bus. (libatspi
// is not used: it shares process-wide state with the toolkit's own accessibility bridge in
// this process and dispatches reentrantly.) Every call has its own limit, all of them one
// overall deadline.
class Reader {
public:
    Reader(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline)
        : m_bus(bus), m_deadline(deadline) {}

    bool lost() const { return m_lost; }

    // The focused element of the application `pid` (0: of any application's active window).
    // While a key grab holds the keyboard the application reports none: then the element it
    // last reported focused, as the focus follower remembers it.
    std::optional<Element> focused(std::int32_t pid) {
        // The registry root's children are the applications on the bus.
        auto reply = call({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"},
                          kAccessible, "GetChildren", nullptr, "(a(so))");
        if (!reply) return std::nullopt;
        std::vector<Element> same_pid, others;
        for (auto& application : read_elements(reply.get())) {
            // With pid 0 or below, every application goes to `others`; the && also skips
            // process_of, which costs one bus-daemon call per application.
            const bool matches = pid > 0 && process_of(application) == static_cast<guint>(pid);
            (matches ? same_pid : others).push_back(std::move(application));
        }
        // Applications of the given process are searched in all their windows, because the process
        // id already identifies them.
        for (const auto& application : same_pid)
            if (auto found = focused_in_application(application, true)) return found;
        std::vector<std::string> names;
        for (const auto& application : same_pid) names.push_back(application.bus_name);
        // Memory is consulted only for same-process applications; with pid 0 the list is empty and
        // nothing is remembered.
        if (auto remembered = remembered_focus(names)) return remembered;
        // A sandboxed application may show another process id: any active window then.
        for (const auto& application : others)
            if (auto found = focused_in_application(application, false)) return found;
        return std::nullopt;
    }

    std::optional<FocusedContext> read(std::int32_t pid) {
        auto element = focused(pid);
        if (!element) return std::nullopt;
        return choose_context(read_texts(*element));
    }

private:
    Variant call(const Element& element, const char* interface, const char* method,
                 GVariant* parameters, const char* reply_type) {
        // Time left in whole milliseconds, rounded down, so under 1 ms counts as none left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        // `parameters` may be a floating reference that call_sync would have consumed; sinking and
        // then unreferencing frees it when the call is skipped.
        if (left.count() <= 0 || m_silent.contains(element.bus_name)) {
            if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        GError* error = nullptr;
        // NO_AUTO_START keeps a call from launching a service. The limit is the smaller of the
        // time left and kCallLimit: with 900 ms left it is 900, with 3000 left it is 1500.
        Variant reply(g_dbus_connection_call_sync(
            m_bus, element.bus_name.c_str(), element.path.c_str(), interface, method, parameters,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<gint>(std::min(left, kCallLimit).count()), nullptr, &error));
        if (error) {
            // A closed connection makes with_reader drop the bus after this read, so the next read
            // reconnects.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) m_lost = true;
            // A peer that timed out goes into m_silent, and every later call to it in this read
            // returns null at once.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
                m_silent.insert(element.bus_name);
            g_error_free(error);
        }
        return reply;
    }

    // Returns 0 on any failure, which never equals a requested pid above 0.
    guint process_of(const Element& application) {
        auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID",
                          g_variant_new("(s)", application.bus_name.c_str()), "(u)");
        guint pid = 0;
        if (reply) g_variant_get(reply.get(), "(u)", &pid);
        return pid;
    }

    std::vector<Element> children(const Element& element) {
        auto reply = call(element, kAccessible, "GetChildren", nullptr, "(a(so))");
        return reply ? read_elements(reply.get()) : std::vector<Element>{};
    }

    // The state set is an array of 32-bit words, with state n at bit n%32 of word n/32; for
    // example, state 35 is bit 3 of word 1.
    bool has_state(const Element& element, AtspiStateType state) {
        auto reply = call(element, kAccessible, "GetState", nullptr, "(au)");
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(au)", &iter);
        guint32 word = 0;
        bool found = false;
        for (int index = 0; g_variant_iter_next(iter, "u", &word); ++index)
            if (index == state / 32 && (word & (1u << (state % 32)))) found = true;
        g_variant_iter_free(iter);
        return found;
    }

    // The first focused element below `root` (itself included).
    std::optional<Element> find_focused(const Element& root) {
        GVariantBuilder states;
        g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
        // A two-word state bitmask with only the focused bit set, matched with MATCH_ALL;
        // attributes, the four role words and interfaces use MATCH_NONE, so they restrict nothing.
        g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
        g_variant_builder_add(&states, "i", 0);
        GVariantBuilder roles;
        g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
        for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
        GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states,
                                       static_cast<gint32>(ATSPI_Collection_MATCH_ALL), nullptr,
                                       static_cast<gint32>(ATSPI_Collection_MATCH_NONE), &roles,
                                       static_cast<gint32>(ATSPI_Collection_MATCH_NONE), nullptr,
                                       static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE);
        // At most one match in canonical order, searching descendants too (traverse TRUE), so the
        // first focused element below root comes back.
        auto reply = call(
            root, "org.a11y.atspi.Collection", "GetMatches",
            g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                          static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
            "(a(so))");
        // A reply with no matches means the collection answered and nothing is focused, so no walk
        // follows.
        if (reply) {
            auto matches = read_elements(reply.get());
            if (!matches.empty()) return matches.front();
            return std::nullopt;
        }
        // On a closed connection, every call in the walk would fail, so it is skipped.
        if (m_lost) return std::nullopt;
        // No collection interface: a bounded walk, depth first.
        std::vector<Element> stack{root};
        for (int walked = 0; !stack.empty() && walked < kMaxWalked; ++walked) {
            Element element = std::move(stack.back());
            stack.pop_back();
            if (has_state(element, ATSPI_STATE_FOCUSED)) return element;
            auto below = children(element);
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
            if (std::chrono::steady_clock::now() >= m_deadline) break;
        }
        return std::nullopt;
    }

    // The focused element of one application: in its active window, or in any of its
    // windows when `any_window`.
    std::optional<Element> focused_in_application(const Element& application, bool any_window) {
        for (const auto& window : children(application)) {
            // Without any_window, only windows with the active state are searched.
            if (!any_window && !has_state(window, ATSPI_STATE_ACTIVE)) continue;
            if (auto found = find_focused(window)) return found;
        }
        return std::nullopt;
    }

    // The characters from `start` to `end`, only their last kMaxContextChars: the context
    // keeps no more, and a long text's reply stays small.
    std::optional<std::string> text_between(const Element& element, gint32 start, gint32 end) {
        // Keeps the last kMaxContextChars characters: start 0 and end 5000 become start 3000,
        // while start 0 and end 800 stay as they are.
        start = std::max(start, end - static_cast<gint32>(kMaxContextChars));
        auto reply = call(element, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        return utils::to_valid_utf8(text ? text : "");
    }

    ElementTexts read_texts(const Element& element) {
        ElementTexts texts;
        // If the role call fails, value stays 0 and the element is treated as not a password
        // field.
        auto role = call(element, kAccessible, "GetRole", nullptr, "(u)");
        guint32 value = 0;
        if (role) g_variant_get(role.get(), "(u)", &value);
        texts.password = value == ATSPI_ROLE_PASSWORD_TEXT;
        // For a password field, no selection or text is ever requested.
        if (texts.password) return texts;
        auto selections = call(element, kText, "GetNSelections", nullptr, "(i)");
        gint32 count = 0;
        if (selections) g_variant_get(selections.get(), "(i)", &count);
        // Only the first selection, index 0, is read; an empty or inverted range leaves the
        // selection unset.
        if (count > 0) {
            auto range = call(element, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
            gint32 start = 0, end = 0;
            if (range) g_variant_get(range.get(), "(ii)", &start, &end);
            if (end > start) texts.selection = text_between(element, start, end);
        }
        // A blank selection falls through, so the field's whole text is read instead.
        if (texts.selection && !utils::is_blank(*texts.selection)) return texts;
        // CharacterCount is a property, read through the Properties interface, and it arrives
        // boxed in a variant.
        auto length = call(element, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kText, "CharacterCount"), "(v)");
        if (length) {
            GVariant* boxed = nullptr;
            g_variant_get(length.get(), "(v)", &boxed);
            // Owns the unboxed value, so it is freed even when it is not an int32.
            Variant inner(boxed);
            if (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_INT32)) {
                const gint32 characters = g_variant_get_int32(inner.get());
                if (characters > 0) texts.value = text_between(element, 0, characters);
            }
        }
        return texts;
    }

    GDBusConnection* m_bus;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_lost = false;
    // Belongs to one Reader, so a peer is silenced only for the read in which it timed out.
    std::set<std::string> m_silent;  // peers that let a call run out
};

// The private connection, opened at first use and again after it was lost.
class Connection {
public:
    static Connection& instance() {
        static auto* connection = new Connection();  // kept to process end
        return *connection;
    }

    // Runs `work` with a reader bounded by the whole read's budget.
    template <class R, class F>
    std::optional<R> with_reader(F work) {
        // The mutex is held for the whole read, so reads run one at a time. The deadline is taken
        // after the lock, so a caller who waited still gets the full budget.
        std::lock_guard lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + kBudget;
        // Each read without a connection tries to open one again.
        if (!m_bus && !open()) return std::nullopt;
        Reader reader(m_bus, deadline);
        std::optional<R> out = work(reader);
        // A lost connection is dropped here, and the next read opens a new one.
        if (reader.lost()) {
            logging::warn(kModule, "[dictation] accessibility bus connection lost");
            g_object_unref(m_bus);
            m_bus = nullptr;
        }
        // Only a warning: whatever the read found before the deadline is still returned.
        if (std::chrono::steady_clock::now() >= deadline)
            logging::warn(kModule, "[dictation] focused context: no answer within {} ms",
                          kBudget.count());
        return out;
    }

private:
    bool open() {
        auto address = accessibility_bus_address();
        if (!address) {
            // The missing-bus message is logged once per process, because the flag is never reset.
            if (!m_reported_missing)
                logging::info(kModule, "[dictation] no accessibility bus — no focused context");
            m_reported_missing = true;
            return false;
        }
        std::string error;
        m_bus = connect_to(*address, error);
        if (!m_bus) {
            logging::warn(kModule, "[dictation] accessibility bus: {}", error);
            return false;
        }
        return true;
    }

    std::mutex m_mutex;
    GDBusConnection* m_bus = nullptr;  // guarded by m_mutex
    bool m_reported_missing = false;   // guarded by m_mutex
};

}  // namespace

std::optional<std::string> accessibility_bus_address() {
    // A non-empty AT_SPI_BUS_ADDRESS wins, without asking the session bus at all.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // With no session bus variable and no XDG_RUNTIME_DIR/bus socket, returns nothing before GIO
    // is asked for the session bus.
    if (!session || !*session) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !*runtime ||
            !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))
            return std::nullopt;
    }
    GError* error = nullptr;
    // g_bus_get_sync hands back a reference to the process's shared session connection; only that
    // reference is dropped below.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    Variant reply(g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                              "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error));
    g_object_unref(bus);
    if (error) g_error_free(error);
    if (!reply) return std::nullopt;
    const gchar* address = nullptr;
    // The &s string borrows from `reply` and is copied before `reply` is freed at return.
    g_variant_get(reply.get(), "(&s)", &address);
    if (!address || !*address) return std::nullopt;
    return std::string(address);
}

GDBusConnection* connect_to(const std::string& address, std::string& error) {
    GError* failure = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus and get its own unique
    // name, separate from the toolkit's connections.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    if (!bus) {
        // The message is copied into `error` before the GError is freed.
        error = failure ? failure->message : "connection failed";
        if (failure) g_error_free(failure);
        return nullptr;
    }
    // Set explicitly so that a closing accessibility bus never ends the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// Order of choice: a password field gives nothing, then a non-blank selection, then a non-blank
// field text, else nothing. Each text is bounded to kMaxContextChars and labelled with its source.
std::optional<FocusedContext> choose_context(const ElementTexts& texts) {
    if (texts.password) return std::nullopt;
    if (texts.selection && !utils::is_blank(*texts.selection))
        return FocusedContext{proto::bound_context(*texts.selection, kMaxContextChars),
                              "selection"};
    if (texts.value && !utils::is_blank(*texts.value))
        return FocusedContext{proto::bound_context(*texts.value, kMaxContextChars),
                              "focused_field"};
    return std::nullopt;
}

std::optional<FocusedContext> read_focused_context(std::int32_t pid) {
    return Connection::instance().with_reader<FocusedContext>(
        [pid](Reader& reader) { return reader.read(pid); });
}

// pid 0 searches every application's active window.
std::optional<ElementRef> read_focused_element() {
    return Connection::instance().with_reader<ElementRef>(
        [](Reader& reader) { return reader.focused(0); });
}

}  // namespace dictation::atspi
