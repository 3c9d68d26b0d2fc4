// What a source of the converter may include: its own headers, named as the
// converter names them, the library's public headers and the internal ones
// the library lends the converter. Compiled from the converter's folder with
// its include path; it must compile, so that each use of not_allowed.txt
// fails for its own reason.
#include "ConversionPipeline.h"
#include "DestinationFile.h"
#include "sequence_file/ChannelRange.h"
#include "sequence_file/CompressionType.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/LogLineText.h"
#include "sequence_file/PlatformPath.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V1FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/VariableHeader.h"
#include "sequence_file/platform/NativeFile.h"
