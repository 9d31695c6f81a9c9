/*
 * Keeps listeners in the order added and runs those matching an event's type synchronously.
 * Entries are shared between the list and any dispatch under way, so removal both drops an entry
 * from the list and flags it, and the dispatch skips what was flagged. A separate life token tells
 * a dispatch whether a listener destroyed the dispatcher itself.
 */
#include "display/EventDispatcher.h"

#include "display/Log.h"
#include "display/detail/Dispatch.h"

#include <algorithm>

namespace display {

EventDispatcher::EventDispatcher()
    : m_life(std::make_shared<int>(0))
{ }

EventDispatcher::~EventDispatcher()
{
    // Entries still referenced by a running dispatch must not run any more.
    for (auto& entry : m_entries)
        entry->removed = true;
}

void EventDispatcher::addEntry(const QString& type, const Key& key, std::function<void(Event&)> call)
{
    // A repeated key keeps the first entry and its place in the order, and listenerAdded is not
    // called.
    if (findEntry(type, key))
        return;
    m_entries.push_back(std::make_shared<Entry>(Entry {type, key, std::move(call), false}));
    listenerAdded(type);
}

void EventDispatcher::listenerAdded(const QString&)
{ }

void EventDispatcher::removeEntry(const QString& type, const Key& key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const auto& entry) { return entry->type == type && entry->key == key; });
    if (it == m_entries.end())
        return;
    (*it)->removed = true;
    m_entries.erase(it);
}

const EventDispatcher::Entry* EventDispatcher::findEntry(const QString& type, const Key& key) const
{
    for (const auto& entry : m_entries) {
        if (entry->type == type && entry->key == key)
            return entry.get();
    }
    return nullptr;
}

EventDispatcher::ListenerId EventDispatcher::addListener(
    const QString& type, std::function<void(Event&)> function)
{
    Key key;
    key.id = m_nextId++;
    addEntry(type, key, std::move(function));
    return key.id;
}

void EventDispatcher::removeListener(ListenerId id)
{
    auto it = std::find_if(
        m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry->key.id == id; });
    if (it == m_entries.end())
        return;
    (*it)->removed = true;
    m_entries.erase(it);
}

void EventDispatcher::removeListenersOf(const void* object)
{
    // The flag is set inside the predicate, while the entry is still at hand; a running dispatch
    // may hold it beyond the erase.
    std::erase_if(m_entries, [&](const auto& entry) {
        if (entry->key.object != object)
            return false;
        entry->removed = true;
        return true;
    });
}

bool EventDispatcher::hasEventListener(const QString& type) const
{
    return std::any_of(
        m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry->type == type; });
}

void EventDispatcher::dispatchEvent(Event& event)
{
    detail::DispatchScope scope;
    event.m_target = this;
    runListeners(event);
}

bool EventDispatcher::runListeners(Event& event)
{
    // A copy of the matches, since a listener may change m_entries while this runs. If A and B
    // match and A removes B and adds C, B is skipped as removed and C waits for the next event.
    std::vector<std::shared_ptr<Entry>> matching;
    for (const auto& entry : m_entries) {
        if (entry->type == event.type())
            matching.push_back(entry);
    }
    if (matching.empty())
        return true;
    std::weak_ptr<int> life = m_life;
    event.m_currentTarget = this;
    for (const auto& entry : matching) {
        if (entry->removed)
            continue;
        entry->call(event);
        // Checked before any member is touched again: once the token has expired, this object is
        // gone.
        if (life.expired())
            return false;
    }
    return true;
}

void EventDispatcher::warnWrongEventKind(const QString& type)
{
    qCWarning(lcDisplay) << "listener skipped: event" << type << "is not of the kind it takes";
}

} // namespace display
