// The command-line helpers both benchmark modes parse their options with: the usage error
// the driver reports with its help text, a number within bounds, a comma-separated list.
#pragma once

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarne::bench {

class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole of text as a number in low..high; EUsage naming option otherwise.
template <typename T>
T ParseNumber(const std::string& text, const char* option, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw EUsage(std::string(option) + ": not a number in " + std::to_string(low) + ".." +
                     std::to_string(high) + ": " + text);
    return value;
}

// The non-empty items of a comma-separated list.
inline std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace quarne::bench
