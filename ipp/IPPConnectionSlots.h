#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace pavlune {

class HTTPConnection;

// The IPP server's connections, counted per local user (the owner of the peer's socket; peers
// whose owner cannot be told count as one user of their own). A user may hold `perUser`
// connections, all users together `capacity`; the users in `alwaysAdmitted` (root, the
// scheduler) are admitted past both and never evicted.
//
// A peer that does not fit is admitted in place of another connection, or refused:
// - its own user at its allowance: that user's own longest-quiet idle connection gives way;
// - all users at the capacity: the user holding the most gives way when it holds more than the
//   newcomer's user would (its longest-quiet idle connection, or else, being over its share,
//   one in the middle of a request); when the newcomer's user already holds as many as anyone,
//   only one of its own idle connections can.
// So no user can keep another out, and an honest request (connected, sent, answered) is never
// the one cut while a peer merely holding connections has one. Also tracks which connections
// wait idle for a request, and the listener's wait for a connection to end. Used on the
// server's strand only.
class IPPConnectionSlots {
public:
    using IdleEntry = std::list<HTTPConnection*>::iterator;
    using Key = std::optional<uid_t>;  // none: the owner could not be told

    IPPConnectionSlots(asio::any_io_executor strand, std::size_t capacity, std::size_t perUser = 64,
                       std::vector<uid_t> alwaysAdmitted = {0});
    IPPConnectionSlots(const IPPConnectionSlots&) = delete;
    IPPConnectionSlots& operator=(const IPPConnectionSlots&) = delete;

private:
    struct Member {
        std::weak_ptr<HTTPConnection> connection;
        bool counted = true;  // false once evicted: its user's count no longer holds it
    };
    using Members = std::list<Member>;

public:
    // One taken slot, given back when it goes.
    class Slot {
    public:
        Slot(std::shared_ptr<IPPConnectionSlots> slots, Key key, std::optional<Members::iterator> member) noexcept
            : slots_(std::move(slots)), key_(key), member_(member) {}
        ~Slot();
        Slot(Slot&& other) noexcept
            : slots_(std::move(other.slots_)), key_(other.key_), member_(std::exchange(other.member_, std::nullopt)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // The connection this slot serves, so that it can be evicted.
        void attach(const std::shared_ptr<HTTPConnection>& connection) noexcept;
        // The user the connection was admitted for.
        Key key() const noexcept { return key_; }

    private:
        std::shared_ptr<IPPConnectionSlots> slots_;
        Key key_;
        std::optional<Members::iterator> member_;  // none for an always-admitted user
    };

    struct Admission {
        std::optional<Slot> slot;  // none: refused
        bool evicted = false;      // another connection was closed to make room
    };

    std::size_t capacity() const noexcept { return capacity_; }
    // Connections served, and of them those counted against the caps.
    std::size_t taken() const noexcept { return taken_; }
    std::size_t counted() const noexcept { return counted_; }
    // Connections counted for one user (none: the peers whose owner is unknown).
    std::size_t countedFor(Key key) const noexcept;
    std::size_t idleCount() const noexcept { return idle_.size(); }

    // Admits a peer of `key`, evicting another connection when it does not fit, or refuses it.
    static Admission admit(const std::shared_ptr<IPPConnectionSlots>& slots, Key key);
    // Out of descriptors: the user holding the most gives up a connection, idle or not, and
    // `from` names it. False when there is none to close.
    bool makeRoom(Key& from);

    // A connection starts or stops waiting idle; leave() takes what enter() gave.
    IdleEntry enterIdle(HTTPConnection& connection);
    void leaveIdle(IdleEntry entry) noexcept;

    // Closes every idle connection (a graceful stop).
    void closeAllIdle();

    // Waits until a slot is given back or wake() is called.
    asio::awaitable<void> awaitRelease();
    void wake() noexcept;

    // Called when a storm has passed: the connections, having reached stormConnections or more,
    // fell to an eighth of their peak or fewer. Once for each storm: another is a new rise from
    // there.
    static constexpr std::size_t stormConnections = 256;
    void whenStormPasses(std::function<void()> passed) { stormPassed_ = std::move(passed); }

private:
    struct Holder {
        Members members;
        std::size_t counted = 0;
    };

    bool alwaysAdmitted(Key key) const noexcept;
    // Closes the holder's longest-quiet idle connection, or, when `busyToo`, else its
    // longest-quiet one whose peer is sending or receiving. False when there is none.
    bool evictFrom(Holder& holder, bool busyToo);
    std::map<Key, Holder>::iterator largestHolder() noexcept;
    void release(Key key, std::optional<Members::iterator> member) noexcept;

    std::size_t capacity_;
    std::size_t perUser_;
    std::vector<uid_t> alwaysAdmitted_;
    std::size_t taken_ = 0;
    std::size_t peak_ = 0;  // the most taken since the last storm passed (0 until the next admission)
    std::function<void()> stormPassed_;
    std::size_t counted_ = 0;
    std::map<Key, Holder> holders_;
    std::list<HTTPConnection*> idle_;  // longest idle first
    asio::steady_timer released_;
};

}  // namespace pavlune
