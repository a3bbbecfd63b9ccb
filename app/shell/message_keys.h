// Every key of the language tables, with the arguments its callers pass when they use the text as
// a printf format. The loader checks each text against this list, the log applies the escaped
// line end to the keys marked for it, and the tests check both shipped language files against it.
#pragma once

#include <span>
#include <string_view>

namespace kfp::shell {

struct MessageKey {
    std::string_view name;
    // Kinds of the arguments, in order ('i' integer, 's' text); empty for texts used as they stand
    // (captions, box texts, or the text inserted into a fixed line form).
    std::string_view args;
    // The first "\r\n" written as four characters becomes a real line end before formatting.
    bool escapedLineEnd = false;
};

// Keys used with a time stamp ("YYYY-MM-DD hh:mm:ss") as their first argument start with 's'
// (the message-box texts file_read_error, file_write_error, update_latest, update_check_failed and
// sw_installer_not_started start with their own argument instead).
// func_rdee_err, func_wdee_err and func_cbdee_rerr always take a page number and the reason: a
// refusal before any transfer gives page 0 and "chip locked", a read of the whole memory page 0
// and the link's status.
inline constexpr MessageKey kMessageKeys[] = {
    // Main window buttons, their tips and the model caption.
    {"load_file", ""},
    {"read_flash", ""},
    {"read_eep", ""},
    {"check", ""},
    {"btn_erase_all", ""},
    {"write_falsh", ""},
    {"write_eep", ""},
    {"write_all", ""},
    {"icp", ""},
    {"load_file_tip", ""},
    {"read_flash_tip", ""},
    {"read_eep_tip", ""},
    {"write_flash_tip", ""},
    {"write_eep_tip", ""},
    {"check_tip", ""},
    {"write_all_tip", ""},
    {"icp_tip", ""},
    {"current_mcu", ""},
    {"area_pee", "ii"}, // used length, PEE size
    {"area_dee", "i"},  // DEE size
    // Menu.
    {"menu_file", ""},
    {"menu_open", ""},
    {"menu_pee_saveas", ""},
    {"menu_dee_saveas", ""},
    {"menu_buffer", ""},
    {"menu_buf_edit", ""},
    {"menu_buf_clear", ""},
    {"menu_buf_fill", ""},
    {"menu_program", ""},
    {"menu_pro_rpee", ""},
    {"menu_pro_rdee", ""},
    {"menu_pro_rpd", ""},
    {"menu_pro_wpee", ""},
    {"menu_pro_wdee", ""},
    {"menu_pro_wpd", ""},
    {"menu_pro_epee", ""},
    {"menu_pro_edee", ""},
    {"menu_pro_epd", ""},
    {"menu_pro_checke", ""},
    {"menu_pro_check", ""},
    {"menu_pro_wa", ""},
    {"menu_add_keil", ""},
    {"menu_config", ""},
    {"menu_port", ""},
    {"menu_update", ""},
    {"menu_vip", ""},
    {"menu_vip_exist", ""},
    {"menu_help", ""},
    {"menu_seehelp", ""},
    {"menu_soft_update", ""},
    {"help_missing", ""},
    {"menu_chinese", ""},
    {"menu_en", ""},
    // Connection.
    {"msg_conn_ok", "si", true},       // time stamp, device index
    {"msg_usb_error", "si", true},     // time stamp, device index
    {"msg_no_usb_detect", "ss", true}, // time stamp, status text of the link
    {"msg_usb_remove", "ss", true},    // time stamp, an empty text
    {"msg_usb_disconn", "s", true},    // time stamp
    // Chip operations.
    {"func_enter_icp", ""},
    {"func_chkos_err", ""},
    {"func_chkram_err", ""},
    {"func_chkram_ok", ""},
    {"func_offline_dev", ""},
    {"func_exit_icp", ""},
    {"func_rpee", ""},
    {"func_rpee_ok", ""},
    {"func_rpee_err", "i"}, // block number
    {"func_rdee_ok", ""},
    {"func_rdee_err", "is"}, // page number, status text
    {"func_wpee", ""},
    {"func_wpee_ok", ""},
    {"func_wpee_err", "is"}, // block number, status text
    {"func_wdee_ok", ""},
    {"func_wdee_err", "is"}, // page number, status text
    {"func_epee", ""},
    {"func_epee_ok", ""},
    {"func_epee_err", "is"}, // block number, status text
    {"func_edee_ok", ""},
    {"func_edee_err", "is"}, // page number, status text
    {"func_cepee", ""},
    {"func_cepee_ok", ""},
    {"func_cepee_rerr", "i"}, // block number
    {"func_cepee_err", "ii"}, // address, byte value
    {"func_cedee_ok", ""},
    {"func_cedee_rerr", ""},
    {"func_cedee_err", "ii"}, // address, byte value
    {"func_cbpee", ""},
    {"func_cbpee_ok", ""},
    {"func_cbpee_rerr", "i"},   // block number
    {"func_cbpee_err", "iiii"}, // address, image byte, address, chip byte
    {"func_cbdee_ok", ""},
    {"func_cbdee_rerr", "is"},  // page number, status text
    {"func_cbdee_err", "iiii"}, // address, image byte, address, chip byte
    {"func_cbcode_ok", ""},
    {"func_cbcode_err", "iiii"}, // position, expected byte, position, read byte
    {"func_eall_ok", ""},
    {"func_eall_err", ""},
    // Program flow.
    {"msg_no_conn", ""},
    {"msg_busy", ""},
    {"msg_clear_all", ""},
    {"msg_info", ""},
    {"func_wconfig", ""},
    {"func_wall_ok", ""},
    {"func_wall_congif_ok", ""},
    {"msg_error", ""},
    // Advanced-user login.
    {"login_title", ""},
    {"login_pwd", ""},
    {"ok", ""},
    {"cancel", ""},
    {"login_pwd_empty", ""},
    {"login_pwd_error", ""},
    {"login_ok", "s", true}, // time stamp
    // Configuration panes.
    {"conf_ok", "s"},      // time stamp
    {"conf_read_ok", "s"}, // time stamp
    {"conf_pid_err", ""},
    // Images and the fill dialog.
    {"msg_clear_buf", ""},
    {"buf_title", ""},
    {"buf_gb_pee", ""},
    {"buf_gb_dee", ""},
    {"buf_pee_addr", ""},
    {"buf_pee_len", ""},
    {"buf_pee_data", ""},
    {"buf_pee_btn", ""},
    {"buf_dee_btn", ""},
    {"buf_addr_err", ""},
    {"buf_addr_err2", ""},
    {"buf_len_err", ""},
    {"buf_data_err", ""},
    {"buf_fill_peeok", ""},
    {"buf_fill_deeok", ""},
    {"close", ""},
    // Image files.
    {"msg_load_file_ok", "ss", true}, // time stamp, path
    {"msg_pee_saveas", ""},
    {"msg_pee_save_ok", "s", true}, // time stamp
    {"msg_dee_saveas", ""},
    {"msg_dee_save_ok", "s", true}, // time stamp
    // Project files.
    {"prj_title", ""},
    {"prj_checksum", ""},
    {"prj_saveas", ""},
    {"prj_open", ""},
    {"prj_save", ""},
    {"prj_open_ok", "ss"},      // time stamp, path
    {"prj_open_error", "ss"},   // time stamp, path
    {"prj_refused", "sss"},     // time stamp, path, one of the prj_bad_ texts
    {"prj_bad_short", "ii"},    // the file's length, the length its layout needs
    {"prj_bad_long", "i"},      // the length of the file's layout
    {"prj_bad_version", "i"},   // the version byte
    {"prj_bad_chip_type", "i"}, // the chip-type byte
    {"prj_bad_selector", "ii"}, // the model selector, the chip-type byte
    {"prj_bad_checksum", "ii"}, // the stored checksum word, the word of the stored data
    {"prj_bad_uid", "ii"},      // UID bytes 14 and 15
    {"file_read_error", "ss"},  // path, system reason
    {"file_write_error", "ss"}, // path, system reason
    {"prj_save_ok", "s"},       // time stamp
    {"prj_save_error", ""},
    {"prj_saveas_ok", ""},
    {"prj_io_checksum_fail", "si"}, // time stamp, recomputed checksum word
    // File selection.
    {"sele_title", ""},
    {"sele_open_flash", ""},
    {"sele_open_eep", ""},
    {"sele_history", ""},
    {"sele_mcu", ""},
    // Software update boxes.
    {"update_latest", "s"},       // the program's version
    {"update_check_failed", "s"}, // why
    {"update_installer_rejected", ""},
    // Keil installer.
    {"msg_keil_add_ok", ""},
    {"msg_keil_dir_err", ""},
    // Reads, one-key programming, loads and unsaved edits.
    {"read_buffer_kept", ""}, // appended to a failed read's line
    {"func_wall_err", ""},
    {"hex_beyond_chip", "ss"}, // time stamp, the address range "0x4000-0x7FFF"
    // The window's question before writing an image whose last loaded file does not fit.
    {"write_outside_pee", "iss"}, // first address outside, model, "0x0000-0x3FFF"
    {"write_outside_dee", "iss"}, // first address outside, model, "0x0000-0x00FF"
    {"write_empty_pee", ""},
    {"write_empty_dee", ""},
    {"write_anyway", ""},
    {"msg_unsaved_edits", ""},
    {"btn_save", ""},
    {"btn_discard", ""},
    {"msg_fw_abandon", ""},
    // Hints a failure line ends with, and what the programmer's status words mean.
    {"read_chip_locked", ""},  // appended to a read refused by a locked chip
    {"read_unconfirmed", "i"}, // why a unit's read failed: how many reads, no two alike
    {"chkram_model_hint", ""}, // appended to a RAM check failing right after a model change
    {"link_no_device", ""},
    {"link_no_ack", ""},
    {"link_usb_error", ""},
    {"link_error_other", ""},
    // Texts the window shows as fixed Chinese in Chinese mode (only the English ones are read).
    {"cfg_title", ""},
    {"cfg_restore", ""},
    {"cfg_read", ""},
    {"cfg_write", ""},
    {"history_tip", ""},
    {"history_path", ""},
    {"status_ready", ""},
    {"badge_virtual", ""},
    {"badge_virtual_tip", ""},
    {"badge_usb", ""},
    {"badge_usb_tip", ""},
    {"conn_title", ""},
    {"help_r20s_title", ""},
    {"help_r20s_step1", ""},
    {"help_r20s_step2", ""},
    {"help_r20s_step3", ""},
    {"help_r20s_step4", ""},
    {"help_r20s_step5", ""},
    {"fw_title", ""},
    {"fw_heading", ""},
    {"fw_latest", ""},
    {"fw_current", "iiii"},
    {"fw_do_not_remind", ""},
    {"fw_update", ""},
    {"fw_confirm", ""},
    {"fw_writing", ""},
    {"fw_verifying", ""},
    {"fw_write_failed", ""},
    {"fw_verify_failed", ""},
    {"fw_restarting", ""},
    {"fw_done", ""},
    {"fw_failed", ""},
    {"sw_title", ""},
    {"sw_new_lead", ""},
    {"sw_new_middle", ""},
    {"sw_new_end", ""},
    {"sw_update_now", ""},
    {"sw_fixes", ""},
    {"sw_downloaded", ""},
    {"sw_browse", ""},
    {"sw_download_done", ""},
    {"keil_choose_folder", ""},
    {"unit_seconds", ""}, // "%1" stands for the number (drop-down entries)
    {"unit_minutes", ""},
    {"cfg_lock_warning", ""}, // "%1" stands for the locked memories
    // Firmware files refused and the installer that did not start (boxes).
    {"fw_file_missing", ""},
    {"fw_file_malformed", "is"},       // line number, what is wrong
    {"fw_file_beyond_area", "i"},      // line number
    {"fw_file_no_end", ""},
    // Texts of the chip check, the erase-all refusal and refused reads, each with a built-in
    // English text in the code.
    {"chip_id_read_failed", ""},       // followed by the read that failed and the link status
    {"chip_trim_bytes", "iii"},        // trim byte, its backup, the reference
    {"chip_ram_check_failed", "is"},   // RAM-check code, link status
    {"chip_no_model", ""},
    {"cfg_trim_unchecked", ""},
    {"eraseall_not_identified", ""},   // followed by the reason
    {"reason_chip_locked", ""},        // the reason of func_rdee_err/func_wdee_err
    {"fw_file_too_small", "i"},        // data bytes the file holds
    {"fw_file_blank", ""},
    {"fw_file_other_version", "ss"},   // version the file names, version expected
    {"sw_installer_not_started", "s"}, // installer path
    // Texts fixed in Chinese that the engine, the configuration panes and the file readers show:
    // the table's text is used where the table has the key (the Chinese file holds the fixed text
    // byte for byte), the fixed text where it has not.
    {"need_icp", ""},
    {"cfg_restore_failed", ""},
    {"fw_version_failed", ""},
    {"fw_up_to_date", "s"}, // the firmware version
    {"model_mismatch", ""},
    {"cfg_model_mismatch", ""},
    {"status_join", "ss"},   // what failed, the link's status text
    {"uid_length_err", "i"}, // number of digits needed
    {"uid_hex_err", ""},
    {"file_error_caption", ""},
    {"file_missing", "s"}, // path
    {"hex_line_err", "i"}, // line number
    {"prj_needs_advanced", ""},
    {"prj_old_format", ""},
    // The program's own lines and boxes, written in English first: the table's text where the
    // table has the key, the English text where it has not.
    {"msg_usb_no_answer", "sis"}, // time stamp, device index, status text of the link
    {"file_not_loaded", "ss"},    // time stamp, path
    {"save_bad_suffix", "ss"},    // time stamp, path
    {"history_moved", "s"},       // where data.xml was moved to
    {"msg_warning", ""},
    // Checks of the chip in the socket before writing, its recovery, verify.
    {"model_selected", "s"}, // model name
    {"icp_left_model", "s"}, // model name
    {"target_other_model", "ss"}, // the chip's model, the selected model
    {"target_unidentified", "s"}, // the selected model
    {"target_no_answer", "ss"}, // the selected model, what failed
    {"chip_no_identification", ""},
    {"recovery_question", "s"}, // why the chip fails its check
    {"recovery_read_failed", "s"}, // the read that failed
    {"recovery_trim_kept", "i"}, // trim byte
    {"recovery_trim_reference", "i"}, // trim byte
    {"recovery_trim_nominal", "i"}, // trim byte
    {"recovery_incomplete", ""},
    {"recovery_done", "s"}, // what became of the trim
    {"nvr_reads_differ", ""},
    {"eraseall_copy_inconsistent", ""},
    {"eraseall_copy_not_saved", "s"}, // why the file could not be written
    {"eraseall_copy_kept", "s"}, // the copy's file
    {"eraseall_copy_question", "ss"}, // when the copy was saved, its file
    {"eraseall_copy_declined", "s"}, // the copy's file
    {"eraseall_copy_restored", "s"}, // when the copy was saved
    {"eraseall_copy_restore_failed", "ss"}, // when the copy was saved, its file
    {"eraseall_copy_ambiguous", "is"}, // how many copies fit, their folder
    {"eraseall_copy_unfit", "s"}, // the copy's file
    {"func_verify_err", ""},
    {"verify_uid_counting", ""},
    // The hex views' Go to and Find dialogs and what screen readers hear of the views.
    {"hex_view_name", ""},
    {"hex_view_flash", ""},
    {"hex_view_eeprom", ""},
    {"hex_view_empty", ""},
    {"hex_caret", "ii"}, // address, byte value
    {"hex_goto_title", ""},
    {"hex_goto_prompt", ""},
    {"hex_goto_button", ""},
    {"hex_cancel", ""},
    {"hex_goto_not_hex", ""},
    {"hex_goto_range", "ii"}, // first and last address of the view
    {"hex_find_title", ""},
    {"hex_find_prompt", ""},
    {"hex_find_hex", ""},
    {"hex_find_text", ""},
    {"hex_find_next", ""},
    {"hex_close", ""},
    {"hex_find_empty", ""},
    {"hex_find_not_hex", ""},
    {"hex_find_found", "i"}, // address of the match
    {"hex_find_not_found", ""},
    // Recent files and projects, the log's commands, dropped files.
    {"menu_recent_files", ""},
    {"menu_recent_projects", ""},
    {"recent_empty", ""},
    {"recent_missing", "s"}, // path
    {"log_copy_all", ""},
    {"log_save", ""},
    {"log_clear", ""},
    {"log_failures_only", ""},
    {"log_save_failed", "ss"}, // path, reason
    {"log_saved", "ss"},       // time stamp, path
    {"drop_one_file", ""},
    {"drop_unknown", "s"}, // path
    // The phases a running command shows beside its progress.
    {"phase_read_pee", ""},
    {"phase_read_dee", ""},
    {"phase_write_pee", ""},
    {"phase_write_dee", ""},
    {"phase_verify_pee", ""},
    {"phase_verify_dee", ""},
    {"phase_erase_pee", ""},
    {"phase_erase_dee", ""},
    {"phase_blank_pee", ""},
    {"phase_blank_dee", ""},
    {"phase_verify_config", ""},
    {"phase_write_config", ""},
    // The status bar: the programmer, its firmware, ICP and the identified chip.
    {"status_programmer", "i"}, // programmer index
    {"status_firmware", "s"},   // firmware version
    {"status_no_programmer", ""},
    {"status_icp_on", ""},
    {"status_icp_off", ""},
    {"status_chip", "s"}, // model name
    {"status_no_chip", ""},
    // The project entries of the File menu.
    {"menu_prj_open", ""},
    {"menu_prj_save", ""},
    {"menu_prj_saveas", ""},
};

// The entry of `name`, or null for a key the program does not use.
const MessageKey* findMessageKey(std::string_view name);

} // namespace kfp::shell
