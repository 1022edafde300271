// The entries of a patch as the maker takes them, for the tests and the seed corpora.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maker/patch_maker.h"

// A patched file with the bytes of its old versions, oldest first, each found under the entry's
// own name; or an embedded file. Names are relative, "/" between directories as the tree has them,
// and go into the container with "\"; a single-file patch's name is empty.
PatchEntry PatchedFile(const std::string& name, const std::vector<std::string>& versions,
                       const std::string& newBytes, std::uint32_t timestamp);
PatchEntry EmbeddedFile(const std::string& name, const std::string& contents,
                        std::uint32_t timestamp);
