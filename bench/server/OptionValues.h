#pragma once

#include <charconv>
#include <map>
#include <string>

namespace bench {

// A load tool's --name=value arguments, read as numbers or text with a fallback.
struct OptionValues {
    std::map<std::string, std::string> values;

    long number(const std::string& name, long fallback) const
    {
        auto it = values.find(name);
        if (it == values.end())
            return fallback;
        long value = fallback;
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
        return value;
    }
    std::string text(const std::string& name, std::string fallback) const
    {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

} // namespace bench
