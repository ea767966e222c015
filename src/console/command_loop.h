// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

// Splits a typed line at its first space: the word lower-cased, the rest exactly as typed.
void command_split(const std::string& line, std::string& word, std::string& param);

// The command loop: reads a line, runs one command, until console input fails. When input ends
// while the editor is still open it closes the console and sends the quit request. A fault
// outside any command writes "PANIC ...", runs `shutdown`, closes the console and exits with 3.
void console_cmd(const std::function<void()>& shutdown);
