/*
 * Keeps callbacks by name and runs them on request; an unknown name is reported to the caller as
 * false.
 */
#include "net/ClientObject.h"

namespace net {

void ClientObject::setMethod(std::string name, Method method)
{
    if (!method) {
        removeMethod(name);
        return;
    }
    m_methods.insert_or_assign(std::move(name), std::move(method));
}

void ClientObject::removeMethod(std::string_view name)
{
    if (auto it = m_methods.find(name); it != m_methods.end())
        m_methods.erase(it);
}

bool ClientObject::hasMethod(std::string_view name) const
{
    return m_methods.find(name) != m_methods.end();
}

bool ClientObject::invoke(std::string_view name, const std::vector<rtmp::AmfValue>& arguments) const
{
    auto it = m_methods.find(name);
    if (it == m_methods.end())
        return false;
    // Copied because the method may replace or remove its own entry, which would destroy the
    // function while it runs.
    const Method method = it->second;
    method(arguments);
    return true;
}

} // namespace net
