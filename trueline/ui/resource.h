// Resource and control ids of the alignment program's dialogs, string table and
// images. The dialogs keep each control's id as its widget's object name.
#pragma once

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_TRUELINE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // application icon
inline constexpr int IDB_LOGO = 129;       // About box logo, 220 x 57, 24 bits per pixel

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;  // system-menu command of the About item
inline constexpr unsigned IDM_SAVEPDF = 0x0020;   // "Save for Printing (PDF)...", beside the About item
inline constexpr unsigned IDM_VERIFY = 0x0030;    // "Verify Alignment...", after the PDF item

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Main dialog.
inline constexpr int IDC_IMAGER_DATA_GROUP = 1000;
inline constexpr int IDC_AIMER_Y = 1004;
inline constexpr int IDC_AIMER_X = 1002;
inline constexpr int IDC_AIMER_X_SPIN = 1003;
inline constexpr int IDC_AIMER_Y_SPIN = 1005;
inline constexpr int IDC_ENGINE_SERIAL = 1001;
inline constexpr int IDC_AUTOMATIC_GROUP = 1006;
inline constexpr int IDC_COM_PORT = 1007;
inline constexpr int IDC_READ_DATA = 1008;
inline constexpr int IDC_CREATE_PAGE = 1009;
inline constexpr int IDC_DEVICE_SERIAL = 1011;
inline constexpr int IDC_STATUS = 1016;
inline constexpr int IDC_BUTTON1 = 1017;
inline constexpr int IDC_AIMER_GROUP = 1018;
inline constexpr int IDC_PRODUCT_GROUP = 1019;
inline constexpr int IDC_RV10 = 1020;
inline constexpr int IDC_RV50 = 1021;
inline constexpr int IDC_LETTER = 1023;
inline constexpr int IDC_A4 = 1024;

// About box.
inline constexpr int IDC_ABOUT_TITLE = 1010;
inline constexpr int IDC_ABOUT_LEGAL = 1011;  // legal notice; template 100 has no such control, so it stays unseen
inline constexpr int IDC_ABOUT_VERSION = 1012;
inline constexpr int IDC_ABOUT_DESCRIPTION = 1013;
inline constexpr int IDC_ABOUT_LOGO = 1014;

// Control notifications passed to the dialog's command handler.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELCHANGE = 1;
inline constexpr int CBN_EDITCHANGE = 5;
inline constexpr int EN_CHANGE = 0x0300;
