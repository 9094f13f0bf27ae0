#pragma once
// String table ids of Tolvex.exe (language 1041). The message of an
// ExtractResult v is string v + ResultTextBase.
#define ResultTextBase 200
#define TextTitle 8200
#define TextNotice 8201
#define TextNewerExists 8202
#define TextFileExists 8203
#define TextOverwrite 8204
#define TextEnterKey 8207
#define TextEnterPassword 8208
