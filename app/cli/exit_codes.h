// The process exit codes of kfp-cli. Scripts depend on these numbers: only add new ones.
#pragma once

namespace kfp::cli {

enum class ExitCode : int {
    Ok = 0,
    OperationFailed = 1, // the programmer answered but the operation did not succeed
    Usage = 2,           // unknown command or option, missing or malformed argument
    NoProgrammer = 3,    // no programmer attached, none at that index, or it cannot be opened
    IcpFailure = 4,      // the programmer was opened but the chip could not be put in ICP mode
    VerifyMismatch = 5,  // the chip's contents differ from the images
    BadFile = 6,         // an input file is missing, unreadable or malformed
    NotPermitted = 7,    // the model needs the advanced-user login
    StoreUnavailable = 8, // the production store cannot be reached or refused the UIDs
    RecordPending = 9,    // programmed, but the chip's record waits in the station's journal
};

// The worst of two outcomes: the first failure wins, any failure wins over success.
inline ExitCode worse(ExitCode a, ExitCode b)
{
    return a != ExitCode::Ok ? a : b;
}

} // namespace kfp::cli
