// What the programmer's status words mean. The link reports a failure as a status word
// ("error.Target_Board_No_Ack!", "error.Write_NVR_Error,Target_Board_No_Ack!"); front ends keep
// the word (scripts and support search for it) and follow it with a sentence in the current
// language that says what went wrong.
#pragma once

#include "app/shell/language_table.h"

#include <string>
#include <string_view>

namespace kfp::engine {

// The language key of the sentence for one status word as it stands in a text: one of
// link_no_device, link_no_ack, link_usb_error and link_error_other.
std::string_view linkTokenKey(std::string_view token);

// `text` with every status word followed by " (" + its sentence + ")". A word that already
// carries its sentence is left as it is, so explaining twice changes nothing. `text` is UTF-8
// (the link's GBK texts after shell::displayText).
std::string explainLinkTokens(std::string_view text, const shell::LanguageTable& language);

} // namespace kfp::engine
