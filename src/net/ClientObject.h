#pragma once

#include "rtmp/AmfValue.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// The methods the far end may call by name: the server's calls on a NetConnection ("onMessage",
// "onBWDone", …) and the data messages of a played NetStream ("onMetaData", "onCuePoint",
// "onPlayStatus", …). A method takes the AMF arguments as they arrived; the layer decodes and
// bounds them, but their types are the method's to check, since they are the server's input.
class ClientObject {
public:
    using Method = std::function<void(const std::vector<rtmp::AmfValue>& arguments)>;

    // Replaces the method of that name; an empty function removes it.
    void setMethod(std::string name, Method method);
    void removeMethod(std::string_view name);
    bool hasMethod(std::string_view name) const;

    // Runs the method `name`; false when there is none. The method may change this object or
    // destroy its owner: it runs on a copy, and nothing here is touched after it returns.
    bool invoke(std::string_view name, const std::vector<rtmp::AmfValue>& arguments) const;

private:
    std::map<std::string, Method, std::less<>> m_methods;
};

} // namespace net
