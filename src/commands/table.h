// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class Commands;

// Registers every built console command with its help, in the table's order.
void commands_register(Commands& reg);
