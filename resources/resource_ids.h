/* Identifiers shared by the resource script and the program. The dialog template is named by
   the string "IDD_DIALOG_MAIN", not by a number, so that name is deliberately not defined
   here: in the script the bare word stays a name. */
#ifndef TARSENIA_RESOURCE_IDS_H
#define TARSENIA_RESOURCE_IDS_H

#define IDI_TARSENIA 123      /* icon group: the dialog's picture and the program file's icon */
#define IDC_STATUS_LINE 1003  /* static text: the worker's status line */
#define IDC_PROGRESS_BAR 1006 /* msctls_progress32: progress in KiB */
#define IDC_ICON_PICTURE (-1) /* static icon: never addressed */

#endif
