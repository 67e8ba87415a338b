/*
 * Turns the setting rows of a module's ports table into units and ranges keyed by pin. Rows that
 * are not settings are skipped, and without a table the result is empty.
 */
#include "PinMeanings.h"

#include "PortTable.h"
#include "vxhost/Files.h"

namespace vxtool {

namespace {

vxhost::PinUnit UnitOfWord(const std::string& word) {
    if (word == vxbundle::kHzUnit) return vxhost::PinUnit::kPitch;
    if (word == "ms") return vxhost::PinUnit::kMilliseconds;
    if (word == "s") return vxhost::PinUnit::kSeconds;
    // Volts, and units of a module's own that say what the volts stand for.
    return vxhost::PinUnit::kVolts;
}

}  // namespace

vxhost::PinMeanings PinMeaningsBeside(const std::string& module_path) {
    const std::string table_path = vxhost::FileBesideModule(module_path, ".ports.txt");
    vxhost::PinMeanings meanings;
    if (!vxhost::IsRegularFile(table_path)) return meanings;
    for (const vxbundle::PinRow& row : vxbundle::ReadPortTable(table_path).rows) {
        if (!row.setting) continue;
        // Indexing makes the entry that the next lines fill in place; a unit word UnitOfWord does
        // not know ends up as volts.
        vxhost::PinMeaning& meaning = meanings[row.pin];
        meaning.unit = UnitOfWord(row.unit);
        meaning.minimum = row.minimum;
        meaning.maximum = row.maximum;
    }
    return meanings;
}

}  // namespace vxtool
