/*
 * Holds the --help text as one raw string literal returned as a string_view. The literal has
 * static storage, so the view stays valid for the whole run and is never copied.
 */
#include "app/cli/help_text.h"

namespace kfp::cli {

// The text is kept by hand, and main writes it to standard output unchanged. Several parts must be
// kept in step with other code. The command list must follow the command table in main.cpp and the
// usage texts of each command. The exit code list must follow the ExitCode numbers, which today
// run 0 to 9 in the same order. Adding a command, option or exit code needs a matching line here.
std::string_view helpText()
{
    // The raw literal keeps line breaks, quotes and indentation as written, and ends with a
    // newline before the closing delimiter so no extra newline is needed when printing. It uses
    // the plain )" delimiter, so the text must never contain a closing parenthesis directly
    // followed by a double quote.
    return R"(Usage: kfp-cli [OPTIONS] COMMAND [ARGUMENTS]

Programs KR80 microcontrollers through their USB-HID programmer: the operations of the kfp
window, over the same engine, for scripts, production lines and machines without a display.

Commands:
  list                          attached programmers: index, mode, firmware, identified chip
  read pee|dee FILE             read program flash / data EEPROM into FILE
  write pee|dee FILE [--allow-outside]
                                write FILE to the chip, then verify it; a FILE with data outside
                                the chip's memory, or none, is refused unless --allow-outside
  erase pee|dee|all [--force]   erase program flash, data EEPROM or the whole chip
  blank-check                   check that program flash and data EEPROM are blank
  verify [PROJECT.prj] [--pee FILE] [--dee FILE] [--all-diffs] [--auto-uid]
                                compare the chip with a project or image files
  program [--all-devices] PROJECT.prj
                                one-key programming: PEE, DEE and configuration
  config show|read|write [--project FILE]
                                show the options, read them from the chip, write them to it
  config set LABEL=VALUE... --project FILE
                                change options of a project
  config show --names [--model M|--project FILE]
                                every LABEL=VALUE that config set takes, one a line
  uid show|set|step --project FILE [UID|N]
                                the UID a project writes
  project info FILE             what a project holds
  project new FILE --model M [--pee FILE] [--dee FILE]
                                a project from image files and the default configuration
  models                        the chip model names, one a line
  firmware check|update [FILE]  compare / update the programmer's firmware
  login | logout                advanced-user login (password read from standard input)
  production report [--since TIME] [--until TIME] [--station NAME] [--product NAME]
                    [--by station|programmer|hour|day] [--summary] [--json|--csv|--html FILE]
                                yield and first-pass yield per group, failures by cause and
                                the records; --html writes one self-contained page with charts
  production uid next PROJECT.prj
                                the UID the next chip of the project gets (nothing is taken)
  production init [PROJECT.prj] create the production store, or bring an older one's tables
                                up to date (run by the database's owner)
  production sync [PROJECT.prj] deliver the records the station's journal keeps for the store

File kinds come from the last letter of the name: x HEX, n BIN (program flash), e DEE.

Options:
  --programmer usb|virtual[:OPTIONS]  which programmers to use (default: $KFP_PROGRAMMER, else usb)
  --device N                    programmer index (default 0)
  --all-devices                 program: every attached programmer in parallel
  --model NAME                  KR80M21K, KR80B10S, KR80R20S or KR80HQ09S (level 2 login)
  --project FILE                the project the command works on
  --pee FILE                    program-flash image (HEX or BIN) for verify and project new
  --dee FILE                    data-EEPROM image (DEE) for verify and project new
  --all-diffs                   verify: list every differing range
  --allow-outside               write, verify: take an image file that has data outside the
                                chip's memory, or none at all (only the part inside is used);
                                without it such a file is refused as a bad file
  --log-csv FILE                program: append one row per programmed chip
  --auto-uid                    program: take the project's next UID for each chip, saving the
                                advanced one in the project (under its lock) before programming;
                                verify: compare only the UID's fixed digits, not its counter
  --force                       erase all: erase a chip that fails its identification or trim
                                check as a whole and rebuild its configuration area, without
                                asking (its factory oscillator trim may be lost)
  --production-db LOCATION      program, production: the production store: sqlite (a file beside
                                the project), sqlite:PATH or postgresql://...; default
                                $KFP_PRODUCTION_DB. UIDs then come from the store, and every chip
                                gets a record
  --create                      program: make the production store first (as production init)
  --station NAME                the station in the store's records (default: the host name);
                                production report: the records of this station only
  --since TIME                  production report: records from this UTC time on
  --until TIME                  production report: records up to and within this UTC time
  --product NAME                program, production uid next: the product's name in the store
                                (products of one model and UID range that count apart);
                                production report: the records of one product (its name, or
                                the key the report shows)
  --by station|programmer|hour|day
                                production report: how the yield is grouped (default station)
  --summary                     production report: the counts without the records
  --html FILE                   production report: write the report as an HTML page
  --csv                         production report: the records as CSV
  --lock-timeout SECONDS        program --auto-uid: the longest wait for the project's lock
                                (default $KFP_LOCK_TIMEOUT, else 30)
  --json                        one JSON object per operation on standard output
  --names                       config show: only the assignments config set takes
  --config-dir DIR              keep settings, the login and saved chip copies in DIR
  --language english|chinese    language of the log lines (default: the one saved in the
                                window, else the locale's: Chinese for LANG=zh*, else English)
  -h, --help                    this text
  --version                     the program's version

Before anything is written or erased, the chip in the socket is checked against the selected
model (the RAM check tells the families KR80M21K, KR80B10S/KR80R20S and KR80HQ09S apart, the
identification bytes KR80B10S from KR80R20S); a chip of another model is refused and nothing is
written to it.

Options may stand anywhere on the line, as --name=value or --name value.
Log lines go to standard error; a progress bar is drawn only on a terminal.

Exit codes:
  0     ok
  1     operation failed
  2     usage error
  3     no programmer
  4     ICP failure
  5     verify mismatch
  6     bad file
  7     needs the advanced-user login
  8     production store unusable or refused the UIDs (nothing was programmed)
  9     programmed, record pending: the records wait in the station's journal
)";
}

} // namespace kfp::cli
