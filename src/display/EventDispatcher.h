#pragma once

#include "display/Event.h"

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace display {

// Holds listeners of typed events and raises events to them synchronously.
//
// A listener is a member function of some object, keyed by (type, object, member function): adding the
// same key twice attaches it once, and removing it is exact. Plain functions can be added too; they are
// keyed by the id that addListener returns.
//
// Dispatch is re-entrant and safe against change: a listener added while an event is being raised does
// not see that event; one removed before its turn does not run; the dispatcher itself may be destroyed
// by a listener, and the dispatch then ends at once. Display objects removed from their parent during
// any dispatch are destroyed only after the outermost dispatch ends.
//
// A listener object must remove its listeners before it dies (removeListenersOf(this) does all at once).
// Not a display object itself: non-display classes (a media client) derive from it to raise events.
class EventDispatcher {
public:
    using ListenerId = std::uint64_t;

    EventDispatcher();
    virtual ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // method takes Event& or a subclass of it; events of another kind are skipped with a warning.
    template<class T, class E> void addEventListener(const QString& type, T* object, void (T::*method)(E&))
    {
        static_assert(std::is_base_of_v<Event, E>);
        addEntry(type, makeKey(object, method), [object, method](Event& event) {
            if (auto* typed = dynamic_cast<E*>(&event))
                (object->*method)(*typed);
            else
                warnWrongEventKind(event.type());
        });
    }
    template<class T, class E> void removeEventListener(const QString& type, T* object, void (T::*method)(E&))
    {
        removeEntry(type, makeKey(object, method));
    }
    template<class T, class E>
    bool hasEventListener(const QString& type, T* object, void (T::*method)(E&)) const
    {
        return findEntry(type, makeKey(object, method)) != nullptr;
    }

    ListenerId addListener(const QString& type, std::function<void(Event&)> function);
    void removeListener(ListenerId id);

    // Every listener whose object is the given one, of every type.
    void removeListenersOf(const void* object);
    bool hasEventListener(const QString& type) const;

    // Sets the event's target to this object and runs the listeners of its type in the order added.
    // Display objects bubble events marked Bubbles::Yes up to the stage.
    virtual void dispatchEvent(Event& event);

    // Expires when this dispatcher is destroyed (see WeakRef).
    std::weak_ptr<void> lifeToken() const { return m_life; }

protected:
    // Runs this object's own listeners for the event, with currentTarget set to this. Returns false when
    // this object was destroyed by a listener, and then touches nothing more.
    bool runListeners(Event& event);
    // Called after a listener of the type was added (for sources that hold events back until someone
    // listens).
    virtual void listenerAdded(const QString& type);

private:
    struct Key {
        std::type_index kind = typeid(void);
        const void* object = nullptr;
        std::array<unsigned char, 2 * sizeof(void*)> method {};
        ListenerId id = 0; // for function listeners
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        QString type;
        Key key;
        std::function<void(Event&)> call;
        bool removed = false;
    };

    template<class M> static Key makeKey(const void* object, M method)
    {
        static_assert(sizeof(M) <= sizeof(Key::method), "member function pointer too large");
        Key key {typeid(M), object, {}, 0};
        std::memcpy(key.method.data(), &method, sizeof(M));
        return key;
    }

    void addEntry(const QString& type, const Key& key, std::function<void(Event&)> call);
    void removeEntry(const QString& type, const Key& key);
    const Entry* findEntry(const QString& type, const Key& key) const;
    static void warnWrongEventKind(const QString& type);

    std::vector<std::shared_ptr<Entry>> m_entries;
    std::shared_ptr<int> m_life;
    ListenerId m_nextId = 1;
};

} // namespace display
