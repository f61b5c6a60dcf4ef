// The engine's vocabulary: every line and "@" event it writes to its output
// channel that a front end reacts to, named once. The engine writes them from
// these names and the front ends recognise them by the same names, so a line
// changes in one place. The texts are the recorder tool's own, misspellings
// included; they must not be corrected.
//
// Whole lines are complete texts. A *Prefix or *Middle name is a fixed part of
// a line that also carries a number, a path or an address, in the order the
// comment beside it shows.
#pragma once

namespace engine_lines {

// Events.
constexpr char kConnected[] = "@CONNECTED";
constexpr char kDisconnected[] = "@DISCONNECTED";
constexpr char kRenewList[] = "@RENEW_LIST";
constexpr char kProgress[] = "@PROGRESS";
constexpr char kEndFwWrite[] = "@ENDFWWRITE";
// "@STATUS: " + the main unit's versions; alone, it clears the status.
constexpr char kStatusPrefix[] = "@STATUS: ";
// "@ADVRS:" + one "Slot K: ..." line per module slot.
constexpr char kSlotReportPrefix[] = "@ADVRS:";

// Sessions.
constexpr char kOpenComFailedPrefix[] = "Error open COM";   // + port
constexpr char kOpenComPrefix[] = "Open session at COM";    // + port + "."
constexpr char kCloseComPrefix[] = "Close session at COM";  // + port + "."
constexpr char kSessionEnd[] = ".";
constexpr char kBindFailed[] = "Unable to bind socket!";
// + ip + ", local port " + port + ", remote port " + port
constexpr char kOpenNetworkPrefix[] = "Open network session from ip ";
constexpr char kCloseNetworkPrefix[] = "Close network session from ip ";
constexpr char kLocalPortMiddle[] = ", local port ";
constexpr char kRemotePortMiddle[] = ", remote port ";
constexpr char kPingLost[] = "Error ping to bootloader!";
// "Error packet: +\"" + hex + "\"! ErrorKind = " + kind + ", ErrorCRC = " + hex + "!"
constexpr char kErrorPacketPrefix[] = "Error packet: +\"";
constexpr char kErrorPacketKindMiddle[] = "\"! ErrorKind = ";
constexpr char kErrorPacketCrcMiddle[] = ", ErrorCRC = ";
constexpr char kErrorPacketEnd[] = "!";

// Commands refused by the session's state.
constexpr char kResetDisconnected[] = "Error: 'RESETDSP1' command in disconnected state!";
constexpr char kResetting[] = "Resetting DSP1...";
constexpr char kEraseDisconnected[] = "Error: 'ERASE X' command in disconnected state!";
constexpr char kEraseTwice[] = "Error: 2 'ERASE X' command simultaneously!";
constexpr char kBootDisconnected[] = "Error: 'BOOT X' command in disconnected state!";

// The firmware list.
constexpr char kListRead[] = "Firmwares list successfully readed!";
constexpr char kListFailed[] = "Error reading firmwares list!";

// Erase and boot.
constexpr char kErased[] = "Firmware succesfully erased!";
constexpr char kEraseFailed[] = "Error erasing firmware!";
constexpr char kBooted[] = "Firmware succesfully booted!";
constexpr char kBootFailed[] = "Error booting firmware!";
constexpr char kBootRefusedPrefix[] = "Error firmware boot: error ";  // + code + "!"
constexpr char kBootRefusedEnd[] = "!";

// Writing. "Try loading firmware file: " + path + "...", then the file's
// check lines (firmware_file.cpp) or one of these.
constexpr char kTryLoadingPrefix[] = "Try loading firmware file: ";
constexpr char kTryLoadingEnd[] = "...";
constexpr char kWriteAlreadyStarted[] = "Error: Firmware writing already started!";
constexpr char kCopyFailedPrefix[] = "Error: cannot make the copy ";  // + copy + " to send!"
constexpr char kCopyFailedEnd[] = " to send!";
constexpr char kHeaderWriteFailedPrefix[] = "Error: cannot write the header into ";  // + copy + "!"
constexpr char kHeaderWriteFailedEnd[] = "!";
constexpr char kSenderStartFailed[] = "Error: cannot start the network sender!";
// The recorder's refusals of a COM write's start.
constexpr char kAlreadyWritingOnDisk[] = "Error: Already writing on disk!";
constexpr char kNoFreeSpace[] = "Error: No enougth free space on disk!";
constexpr char kTooManyFiles[] = "Error: Too many files on disk!";
constexpr char kWriteStartUnknownPrefix[] = "Error start writing firmware on disk: unknown error ";  // + code + "!"
constexpr char kWriteStartUnknownEnd[] = "!";
constexpr char kWriteStartTimeout[] = "Error start writing firmware on disk: timeout for response from bootloader.";
constexpr char kBootloaderTimerError[] = "Bootloader timer error!";
constexpr char kWritten[] = "New firmware file succesfully writed!";
constexpr char kWriteFailed[] = "Error writing firmware!";

// The recorder's own write reports: prefix + unit + ": version: " + version +
// ", length: " + length + "."
constexpr char kReportStartPrefix[] = "Start writing firmware to ";
constexpr char kReportDonePrefix[] = "Successfully writed firmware to ";
constexpr char kReportErrorPrefix[] = "Error writing firmware to ";
constexpr char kReportMainUnit[] = "SAM3S4";
constexpr char kReportSlotMiddle[] = ", slot ";
constexpr char kReportVersionMiddle[] = ": version: ";
constexpr char kReportLengthMiddle[] = ", length: ";
constexpr char kReportEnd[] = ".";

// The file checks' lines (LoadFirmwareFile), as prefixes: each goes on with
// the path or the tag's name.
constexpr char kFileOpenFailedPrefix[] = "Error open file: ";
constexpr char kFileReadFailedPrefix[] = "Error read firmware file: ";
constexpr char kFileRejectedPrefix[] = "Error firmware file: ";
constexpr char kFileTagsPrefix[] = "Error firmware tags: ";
constexpr char kResultTagsTooBig[] = "Error: result tags size too big!";

// The command decoder's lines (command.cpp), as prefixes.
constexpr char kWrongCommandPrefix[] = "Wrong command '";
constexpr char kUnknownCommandPrefix[] = "Error: unknown command: \"";

}  // namespace engine_lines
