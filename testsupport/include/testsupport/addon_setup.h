#pragma once

namespace TestSupport {

// A setup file for the add-on that keeps all state under "{rootdir}/var" and uploads nowhere.
inline const char ADDON_SETUP_TEXT[] =
    "locations:\n"
    "  storage-path: \"{rootdir}/var/db/quarantine.db\"\n"
    "  data-path: \"{rootdir}/var/archives\"\n"
    "  uploads-cache-path: \"{rootdir}/var/uploads\"\n"
    "upload:\n"
    "  method: sha256\n"
    "  upload-url: \"\"\n"
    "  connect-timeout: ~\n"
    "  transfer-timeout: ~\n"
    "  root-ca-bundle: \"\"\n";

}  // namespace TestSupport
