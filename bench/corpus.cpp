/*
 * Builds a fixed list of Windows paths as six sets: ASCII and then Shift-JIS, each in short,
 * typical and long form. The Shift-JIS paths are joined from the small byte strings at the top, so
 * what could mislead a byte-wise search lies in the data itself. Long paths mostly come from
 * repeating a run of components. The strings are built during static initialization, so
 * BuildCorpus must not be called from another file's static initializer, which may run earlier.
 */
#include "corpus.h"

namespace {

// Shift-JIS names. Several have 0x5C as their second byte, which a byte search would take for a
// backslash.
const std::string kSo = "\x83\x5C";                             // katakana so
const std::string kHyou = "\x95\x5C";                           // "table"
const std::string kNou = "\x94\x5C";                            // "ability"
const std::string kYo = "\x97\x5C";                             // "beforehand"
// Neither this name nor the next two contain the byte 0x5C, so they add two-byte characters
// without a false separator.
const std::string kNihon = "\x93\xFA\x96\x7B";                  // "Japan"
const std::string kShiryou = "\x8E\x91\x97\xBF";                // "materials"
const std::string kFairu = "\x83\x74\x83\x40\x83\x43\x83\x8B";  // "file"
// Strings in one file are constructed in order of definition, so a name joined from others must
// stay below them; above, it would read a string not yet constructed.
const std::string kSoft = kSo + "\x83\x74\x83\x67";             // "software"
const std::string kYosan = kYo + "\x8E\x5A";                    // "budget"
const std::string kKinou = "\x8B\x40" + kNou;                   // "function"
const std::string kHyouKei = kHyou + "\x8C\x76";                // "spreadsheet"

// Adds no separator: each caller's component brings its own leading backslash. A count of zero or
// less gives an empty string.
std::string Repeat(const std::string& component, int times) {
    std::string joined;
    for (int index = 0; index < times; ++index) {
        joined += component;
    }
    return joined;
}

}  // namespace

const char* LengthName(PathLength length) {
    switch (length) {
    case PathLength::kShort:
        return "short";
    case PathLength::kTypical:
        return "typical";
    // kLong lands here, and so would an enumerator added later without a case of its own.
    default:
        return "long";
    }
}

// The short and typical sets hold six paths each and the long ones four, so totals of two sets
// compare only after dividing by the number of paths.
std::vector<CorpusSet> BuildCorpus() {
    std::vector<CorpusSet> corpus;
    corpus.push_back({"ascii",
                      PathLength::kShort,
                      {
                          "C:\\Windows\\system.ini",
                          "D:\\src\\app\\main.cpp",
                          "\\\\fs1\\pub\\notes.txt",
                          "docs\\api\\readme.md",
                          "C:\\temp\\build\\out\\",
                          "..\\lib\\x86\\zlib.dll",
                      }});
    corpus.push_back({"ascii",
                      PathLength::kTypical,
                      {
                          "C:\\Users\\alice\\Documents\\Projects\\pathlyn\\src\\dispatch.cpp",
                          "C:\\Program Files\\Common Files\\System\\ado\\msado15.dll",
                          "\\\\fileserver01\\engineering\\releases\\2024\\build-1187.zip",
                          "src\\exports\\fallbacks\\tests\\cases\\path_cases_table.h",
                          "D:\\Data\\Photos\\2023\\Holiday in the mountains\\",
                          "C:\\ProgramData\\Vendor\\Application\\Logs\\service.log",
                      }});
    // 43 bytes, so the four copies below add 172 to the server path.
    const std::string deep = "\\Department Shared Folder\\Quarterly Reports";
    corpus.push_back(
        {"ascii",
         PathLength::kLong,
         {
             "C:\\Users\\alice\\AppData\\Local\\Packages\\Application.Desktop_8wekyb3d8bbwe"
             "\\LocalState\\Cache\\Thumbnails\\Large\\2024\\03\\17\\Session-000183\\Images"
             "\\Processed\\Resized\\1920x1080\\Final\\Approved\\Exported\\photo_0001_final_v3.jpeg",
             "\\\\fileserver01.corp.example.net\\engineering" + Repeat(deep, 4) +
                 "\\Archive\\2019\\summary-final-reviewed.xlsx",
             "build\\intermediate\\x86\\release\\obj\\modules\\network\\transport\\tcp"
             "\\connection_pool\\generated\\protocol_buffers\\messages\\v2\\internal\\detail"
             "\\implementation\\serialization\\handlers\\request_response_envelope_handler.obj",
             "D:\\Projects\\Customer Deliverables\\Phase Two Integration\\Documentation"
             "\\Specifications\\Interface Control Documents\\Revision History\\Drafts\\Reviewed"
             "\\Signed Off\\Distribution Copies\\Read Only\\Do Not Modify\\",
         }});

    // In the first path a byte search finds four 0x5C bytes, but only two are separators; the
    // others end kHyou and kSo. Taking the last one as the separator would start the file name at
    // kFairu and lose the kSo before it.
    corpus.push_back({"sjis",
                      PathLength::kShort,
                      {
                          "C:\\" + kHyou + "\\" + kSo + kFairu + ".txt",
                          "D:\\" + kShiryou + "\\" + kYosan + kHyou + ".xls",
                          "\\\\fs1\\" + kNou + "\\" + kKinou + ".doc",
                          kFairu + "\\" + kKinou + ".md",
                          "C:\\" + kSoft + "\\" + kNihon + "\\",
                          "..\\" + kNihon + "\\" + kYo + ".dll",
                      }});
    corpus.push_back(
        {"sjis",
         PathLength::kTypical,
         {
             "C:\\Users\\taro\\Documents\\" + kShiryou + "\\" + kYosan + "\\2024\\" + kHyouKei +
                 kFairu + ".xlsx",
             "C:\\Program Files (x86)\\" + kSoft + "\\" + kNihon + "\\" + kKinou + "\\" + kNihon +
                 kSo + ".dll",
             "\\\\server01.example.jp\\" + kShiryou + "\\" + kNou + kHyou + "\\" + kYosan + "\\" +
                 kFairu + ".zip",
             "src\\" + kSoft + "\\" + kKinou + "\\" + kHyou + "\\unit tests\\cases\\" + kFairu +
                 kSo + ".h",
             "D:\\Shared\\" + kNihon + "\\" + kShiryou + "\\2024\\" + kHyou + kNou + "\\" + kSo +
                 kYo + "\\",
             "C:\\ProgramData\\" + kSoft + "\\" + kNihon + "\\Logs\\" + kHyouKei + kKinou + ".log",
         }});
    // 18 bytes with six 0x5C bytes, of which two are separators. The nine copies below thus make
    // 162 bytes with 18 real separators and 36 false ones.
    const std::string deepJa = "\\" + kShiryou + kHyouKei + "\\" + kYosan + kNou + kSo;
    corpus.push_back(
        {"sjis",
         PathLength::kLong,
         {
             "C:\\Users\\taro\\" + Repeat("\\" + kShiryou + "\\" + kHyou + kSo + "\\" + kFairu, 7) +
                 "\\" + kYosan + kKinou + "_final.jpeg",
             "\\\\fileserver01.corp.example.jp\\" + kNihon + Repeat(deepJa, 9) + "\\" + kHyouKei +
                 ".xlsx",
             "build\\" + kSoft + Repeat("\\" + kKinou + "\\" + kNou + "_" + kSo + "_module", 12) +
                 "\\handler.obj",
             "D:\\" + kNihon + Repeat("\\" + kYo + kHyou + "\\" + kShiryou + " " + kFairu, 10) +
                 "\\",
         }});
    return corpus;
}
