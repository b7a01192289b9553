/* The names the version resource script takes from the Windows SDK's winver.h, with the SDK's
   values, for compiling it with the MinGW resource compiler on a machine without that SDK. */
#define VS_VERSION_INFO 1
#define VS_FFI_FILEFLAGSMASK 0x0000003FL
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_APP 0x00000001L
#define VFT2_UNKNOWN 0x00000000L
