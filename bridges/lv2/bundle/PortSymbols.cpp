/*
 * Hands out port symbols that are unique within one object, which remembers those it gave.
 */
#include "PortSymbols.h"

#include <cctype>
#include <utility>

#include "Slug.h"

namespace vxbundle {

PortSymbols::PortSymbols(std::set<std::string> reserved) : m_taken(std::move(reserved)) {}

std::string PortSymbols::Take(const std::string& name) {
    std::string symbol = Slug(name, '_');
    // LV2 symbols cannot start with a digit. A name that slugs to nothing becomes "pin_".
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol = "pin_" + symbol;
    std::string unique = symbol;
    for (int n = 2; m_taken.count(unique) != 0; ++n) unique = symbol + "_" + std::to_string(n);
    m_taken.insert(unique);
    return unique;
}

}  // namespace vxbundle
