// A text file of the repository compiled into vxhost (see EmbedFiles.cmake).
#pragma once

namespace vxtool {

struct EmbeddedFile {
    const char* name;  // the file's name, without its folder
    const char* text;
};

// The templates of `vxhost new` (new_module/*.in).
extern const EmbeddedFile kNewModuleTemplates[];
extern const int kNewModuleTemplatesCount;

}  // namespace vxtool
