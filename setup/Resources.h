// The library's dialog resources and their control numbers.
#pragma once

#include "platform/Win32.h"

#define IDD_PROGRESS 102
#define IDD_EXPORT_SETTINGS 103
#define IDB_LOGO 104
#define IDD_ABOUT 105
#define IDD_STORE_CHOOSER 106

// Progress dialog.
#define IDC_PROGRESS_COUNT 1004
#define IDC_PROGRESS_SUBJECT 1005
#define IDC_PROGRESS_BAR 1007

// Export settings dialog.
#define IDC_PROFILE_LABEL 1008
#define IDC_FOLDER_TYPE_LABEL 1009
#define IDC_PROFILE_LIST 1010
#define IDC_YOUR_NAME_LABEL 1011
#define IDC_ORGANIZATION_LABEL 1012
#define IDC_EMAIL_LABEL 1013
#define IDC_SERVER_LABEL 1014
#define IDC_PORT_LABEL 1015
#define IDC_USE_SSL 1016
#define IDC_USER_NAME_LABEL 1017
#define IDC_PASSWORD_LABEL 1018
#define IDC_YOUR_NAME 1019
#define IDC_ORGANIZATION 1020
#define IDC_EMAIL 1021
#define IDC_SERVER 1022
#define IDC_PORT 1023
#define IDC_USER_NAME 1024
#define IDC_PASSWORD 1025
#define IDC_FOLDER_TYPE 1026
#define IDC_FROM_PROFILE 1027
#define IDC_FROM_PST 1028
#define IDC_BROWSE_PST 1029
#define IDC_PST_PATH 1030
#define IDC_LOGIN_AS_MANAGER 1031
#define IDC_ABOUT 1032

// About box.
#define IDC_ABOUT_IMAGE 1033
#define IDC_ABOUT_LINK 1034
#define IDC_ABOUT_VERSION 1035
#define IDC_ABOUT_NOTICE 1036

// Message store chooser.
#define IDC_STORE_LIST 1010
#define IDC_STORE_PROMPT 1039

// The module that holds the resources (the library's own), with the
// resources made known to the dialog manager on first use.
HINSTANCE ResourceInstance();
