// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// The commands about the files of channels: listing, downloading, uploading and deleting them.
void cmd_files(const std::string& param);
void cmd_download(const std::string& param);
void cmd_upload(const std::string& param);
void cmd_deletefile(const std::string& param);

// The name a file from the server is saved under: only its last path component, with control
// characters (and the C1 controls) turned into "_"; "download" when nothing usable is left.
std::string file_name_local(std::string_view server_name);
