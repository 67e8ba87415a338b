#include "PortSymbols.h"

#include <cctype>
#include <utility>

namespace vxbundle {

PortSymbols::PortSymbols(std::set<std::string> reserved) : m_taken(std::move(reserved)) {}

std::string PortSymbols::Take(const std::string& name) {
    std::string symbol;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!symbol.empty() && symbol.back() != '_') {
            symbol += '_';
        }
    }
    while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol = "pin_" + symbol;
    std::string unique = symbol;
    for (int n = 2; m_taken.count(unique) != 0; ++n) unique = symbol + "_" + std::to_string(n);
    m_taken.insert(unique);
    return unique;
}

}  // namespace vxbundle
