#pragma once

#include <asio.hpp>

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

// The --name=value arguments from argv[first] on (a bare --name reads as 1); others are skipped.
inline OptionValues parseOptions(int argc, char** argv, int first)
{
    OptionValues options;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
            continue;
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            options.values[arg.substr(2)] = "1";
        else
            options.values[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
    }
    return options;
}

// HOST:PORT, as a load tool is given its server; false when it is not one.
inline bool endpointOf(const std::string& where, asio::ip::tcp::endpoint& out)
{
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::error_code error;
    const auto address = asio::ip::make_address(where.substr(0, colon), error);
    if (error)
        return false;
    out = asio::ip::tcp::endpoint(address, static_cast<unsigned short>(std::stoi(where.substr(colon + 1))));
    return true;
}

} // namespace bench
