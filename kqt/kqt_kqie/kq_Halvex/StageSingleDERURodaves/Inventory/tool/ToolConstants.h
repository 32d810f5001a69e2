// Named texts of the stand-alone partition tool: file, element and attribute
// names it reads, the pieces of its result documents, its error texts and the
// command-line texts of a front end built on it (the plug-in prints none).
#ifndef KQ_TOLVANE_TOOLCONSTANTS_H
#define KQ_TOLVANE_TOOLCONSTANTS_H

namespace tool_text {

// Separators.
inline const char* const FSLASH_BREAK = "/";
inline const char* const BSLASH_BREAK = "\\";

// XPath pieces: QUERYCOMPID + identifier + XPATH_SUFFIX.
inline const char* const QUERYCOMPID = "/RXVInventory/Device[@componentID = \"";
inline const char* const XPATH_SUFFIX = "\"]";

// Storage kinds as Lookup.xml names them.
inline const char* const FULL_TYPE = "Full";
inline const char* const LITE_TYPE = "Lite";
inline const char* const LITER_TYPE = "Liter";

// Files of the application folder.
inline const char* const CONFIG_FILE_NAME = "Lookup.xml";
inline const char* const RUK_PACKAGE_NAME = "package.xml";
inline const char* const PAYLOAD_DIR = "payload";
inline const char* const ERROR_FILE_NAME = "ErrorCodes.xml";
inline const char* const GRL102_ZIP = "GRL102.ZIP";
inline const char* const dontModFile = "DONTMOD.CFG";
// The trace file a caller may hand the debug writer; nothing passes it today.
inline const char* const DEBUG_FILE_NAME = "Debug.log";

// Element names.
inline const char* const XTEXT = "text";
inline const char* const SUPPDEVICES = "SupportedDevices";
inline const char* const GRAELIECONFIG = "GraelIEConfig";
inline const char* const DEV = "Device";
inline const char* const SOFTCOMP = "SoftwareComponent";
inline const char* const APP = "Application";
inline const char* const COMPTYPE_PKG_XML = "ComponentType";
inline const char* const ERRORCODES = "ErrorCodes";
inline const char* const ERRORCODE = "ErrorCode";

// Attribute names.
inline const char* const NAME = "Name";
inline const char* const COMPID = "componentID";
inline const char* const IEUPD = "IE_Update";
inline const char* const INST = "Installable";
inline const char* const PARTID = "PartitionId";
inline const char* const WINDIRECTORY = "WinDirectory";
inline const char* const LXDIRECTORY = "LxDirectory";
inline const char* const GRAELTYPE = "GraelType";
inline const char* const VENDVER = "vendorVersion";
inline const char* const COMPVALUE = "value";
inline const char* const DISPLAY = "display";
inline const char* const COMPTYPE_INV_XML = "componentType";
inline const char* const VERSION = "version";
inline const char* const CODENO = "CodeNo";
inline const char* const DESC = "Discription";  // the table's own spelling

// Component type of a package that names none.
inline const char* const GRAELIETYPE = "APAC";

// The maker's components the tool treats apart, by display name (their
// identifiers are deployment values: ToolComponents), and the configurator's
// partitions on full and lite storage.
inline const char* const GRLBMD = "Pansetter - Tidewell Enabled";
inline const char* const GRLBMD_LITE = "Pansetter";
inline const char* const DIAGS = "Calvoret";
inline const char* const DVRPAC = "Nembril";
inline const char* const PNX_PART_FULL = "GRL001";
inline const char* const PNX_PART_LITE = "GRL101";

// Texts of the storage error table's lookup when no row applies.
inline const char* const MISSING_ERR_FILE = "ErrorCodes File is missing";
inline const char* const NULL_ERR_FILE = "ErrorCodes File is empty";
inline const char* const ROOT_ERR_FAIL = "ErrorCodes File Root node failure";
inline const char* const NO_ERRCODE = "\nInternal Error: ErrorCode not Found in ErrorCodes File";

// Result documents.
inline const char* const NULL_STRING = "";
inline const char* const GENERIC_XML_TAG = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
inline const char* const INV_HEAD_TAG = "<RXVInventory lang=\"en\">";
inline const char* const INV_TAIL_TAG = "</RXVInventory>";
inline const char* const UPD_HEAD_TAG = "<RXVExecution lang=\"en\">";
inline const char* const UPD_TAIL_TAG = "</RXVExecution>";
inline const char* const SP_STAT_SUCCESS = "<SPStatus result = \"true\">";
inline const char* const SP_STAT_FAIL = "<SPStatus result = \"false\">";
inline const char* const SP_STAT_TAIL = "</SPStatus>";
inline const char* const INV_SUCCESS_MSG = "<Message id=\"0\"> Inventory Success </Message>";
inline const char* const UPD_SUCCESS_MSG = "<Message id=\"0\"> Update Success </Message>";
inline const char* const INV_FAIL_MSG = "<Message id=\"1\"> Inventory Failure: ";
inline const char* const UPD_FAIL_MSG = "<Message id=\"2\"> Update Failure: ";
inline const char* const INV_FAIL_MSG_1 = "</Message>";

// Error texts of the inventory and the update.
inline const char* const MISSING_LOOKUP = "\nInternal Error: Lookup.xml file is missing";
inline const char* const EMPTY_LOOKUP = "\nInternal Error: Lookup.xml file is empty";
inline const char* const ERR_LOOKUP = "\nInternal Error: Lookup.xml file Error";
inline const char* const ERR_GETINVKVL = "\nInternal Error: Get Inventory from KVL Failure\n";
inline const char* const ERR_XML_FILE_OPEN = "\nInternal Error: Cannot open XML Result File ";
inline const char* const ERR_XML_FILE = "\nInternal Error: XML Output File Error.";
inline const char* const ERR_INV_VEC = "\nInternal Error: Inventory Vector Error";
inline const char* const ERR_RUK_PKG = "\nInternal Error: RUK Package.xml file Error";
inline const char* const UPD_NO_NEED = "Update not Needed\n";
inline const char* const VER_NOT_FOUND = "Version not found in the Version comparision\n";
inline const char* const CREATE_FILE_ERR = "\nInternal Error: payload directory is empty";

// Command-line texts. The usage text: a line feed, the title, the synopsis,
// an empty line, one line per option (its forms, tabs, the explanation) and
// two note lines indented by seven blanks; the title, option and first note
// lines end in blanks and ten tabs, as the empty line is ten tabs.
#define KQ_TOOL_TEN_TABS "\t\t\t\t\t\t\t\t\t\t"
inline const char* const MSG_GRAEL_HELP =
    "\n"
    "Pansetter Apps. CLI Options Usage:  " KQ_TOOL_TEN_TABS
    "\n"
    "<EXE name> [-h]|[-?]|[<-i>/<u>]|[-o=<result file>]|[-f]|[-d] \n" KQ_TOOL_TEN_TABS
    "\n"
    "-h,-H,-?\t\t\t- Help. Displays the list of options. " KQ_TOOL_TEN_TABS
    "\n"
    "-i,-I\t\t\t\t- Enumerate applicable devices and get firmware version. " KQ_TOOL_TEN_TABS
    "\n"
    "-u,-U\t\t\t\t- Updates the firmware for all applicable devices. " KQ_TOOL_TEN_TABS
    "\n"
    "-o,-O=<result file>\t- Outputs result XML to a specified file. " KQ_TOOL_TEN_TABS
    "\n"
    "-f,-F\t\t\t\t- Force to update firmware.  " KQ_TOOL_TEN_TABS
    "\n"
    "-d,-D\t\t\t\t- Turn On Debug mode.  " KQ_TOOL_TEN_TABS
    "\n"
    "        Note: The Options -i and -u cannot be used together." KQ_TOOL_TEN_TABS
    "\n"
    "       The -f option should be coupled with -u option.\n";
#undef KQ_TOOL_TEN_TABS
inline const char* const MSG_VORN_HEADER =
    "\nVorn Update Package Utility - PNX Applications Inventory and Update\n";

inline const char* const ERR_INVALID_INV_UPDATE =
    "\nERROR : -i (Inventory) and -u (Update) options together is an invalid option.\n";
inline const char* const ERR_IVALID_INPUT = "\nERROR: The CLI options specified are incorrect.\n";
inline const char* const ERR_DEBUG_MODE =
    "\nERROR: The -d Option can be valid if -i or -u option is present in the CLI options.\n";
inline const char* const ERR_OUTPUT_FILE = "\nERROR: Output File Name Not Specified. \n";
inline const char* const ERR_NO_VALUE = "\nERROR: There is no File Name or File Path specified.\n";
inline const char* const ERR_NO_CLI = "\nERROR: The CLI arguments specified are invalid.\n";
inline const char* const ERR_FORCE_UP =
    "\nERROR: The -f option should be coupled with -u option.\n";
inline const char* const ERR_OPT_NO_VALUE =
    "\nERROR: The options -i, -u, -f, -h, -? does not need file name or file path.\n";
inline const char* const ERR_FILE_OPEN = "\nERROR: Cannot open File ";
inline const char* const ERR_WRITE_FILE = "\nERROR: The Write to File failed.\n";
inline const char* const ERR_DEBUG_FILE = "\nERROR: The Debug File name not specified.\n";
inline const char* const ERR_FILE_LOCATE = "\nERROR: Cannot locate file ";
inline const char* const ERR_NO_MEM = "\nERROR: Insufficient memory! \n";
inline const char* const ERR_OPEN_IMAGE = "\nERROR: Failed to open image file ";
inline const char* const ERR_READ_IMAGE = "\nERROR: Fail to read image file ";
inline const char* const ERR_BYPASS_IMAGE = "\nBypass download image ";
inline const char* const ERR_KVL_FAIL = "\nUpdate Success. UpdateKVL Error: ";

}  // namespace tool_text

#endif
