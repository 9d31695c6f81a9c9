#pragma once

#include "display/EventDispatcher.h"

namespace display {

// A non-owning reference to a dispatcher (any display object) that reads as null once it is destroyed.
template<class T> class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* object)
        : m_object(object)
        , m_life(object ? object->lifeToken() : std::weak_ptr<void>())
    { }
    T* get() const { return m_life.expired() ? nullptr : m_object; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* other) const { return get() == other; }

private:
    T* m_object = nullptr;
    std::weak_ptr<void> m_life;
};

} // namespace display
