// Whether the daemon lets an entry of a volume be removed or replaced: its
// Delete Inhibit and Read Only attributes, read with one information request
// just before the change. Every action that deletes, salvages over or
// replaces an entry asks here first.
#pragma once

#include <stdint.h>

#include "common/export.h"

#ifdef __cplusplus
namespace zep::fileops {

struct RemovalCheck {
  int rc = 0;                       // 0, or the information request's error
  const char* attribute = nullptr;  // the attribute that stops the change, or null
  // Only a read that succeeded and found no stopping attribute lets it go:
  // an entry whose attributes cannot be read is not changed.
  bool allowed() const { return rc == 0 && attribute == nullptr; }
};

// The attribute of `attributes` that stops a removal or replacement
// ("Delete Inhibit", then "Read Only"; the names as the attribute page shows
// them, untranslated), or null.
const char* StoppingAttribute(uint32_t attributes);

// Reads the attributes of `path` ("a/b.txt" inside `volume`) from the daemon.
RemovalCheck CheckRemoval(const char* volume, const char* path);

}  // namespace zep::fileops
#endif
