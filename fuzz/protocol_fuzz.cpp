// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the line parser and checks what must hold for any text: every parameter read can
// be looked up again, escaping reads back exactly, and a built line gives back the value it was built from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const tt_params params = teamtalk_get_params(in);
    std::size_t seen = 0;
    params.for_each([&](std::string_view key, std::string_view value) {
        ++seen;
        check(params.contains(key) && params.text(key) == value);
        teamtalk_param_int(params, key);
        teamtalk_param_list(params, key);
    });
    check(seen == params.size());
    check(teamtalk_get_cmd(in).size() <= in.size());

    check(teamtalk_format_from_param(teamtalk_format_to_param(in)) == in);

    const std::string line = teamtalk_format_cmd("cmd", {"v", in, "after", "1"});
    const tt_params back = teamtalk_get_params(line);
    check(back.complete() && back.size() == 2 && back.text("v") == in && back.text("after") == "1");
    return 0;
}
