// Start-up's reading of a ".CSX" file: the command-line argument that names it,
// the first line of a file on disk and of a text. Input: the first byte says how
// many times the rest is repeated in the file (so first lines pass the length
// bound); NUL bytes split the rest into command-line arguments.

#include "app/uCsxFile.h"
#include "fuzz/uFuzzSupport.h"

#include <QDir>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace vkr;
using namespace vkr::fuzz;

namespace {
std::string gPath;

void RemoveFile() {
    if (!gPath.empty()) unlink(gPath.c_str());
}

void CheckFirstLine(const TBytes& file, const TBytes& line) {
    const TBytes text = file.startsWith(kUtf8Bom) ? file.mid(3) : file;
    Check(text.startsWith(line), "the first line is not the start of the text");
    Check(!line.contains('\r') && !line.contains('\n'), "a line end inside the first line");
    Check(line.size() == text.size() || text[line.size()] == '\r' || text[line.size()] == '\n',
          "the first line ends before a line end");
}

void CheckArguments(const TBytes& rest) {
    QStringList args;
    for (const TBytes& a : rest.split('\0'))
        args.append(BytesToText(a));
    const QString found = FindCsxParameter(args);
    int at = -1;
    for (int i = 1; i < args.size() && at < 0; ++i)
        if (args[i].toUpper().contains(QLatin1String(".CSX"))) at = i;
    Check(at < 0 ? found.isEmpty() : found == args[at], "not the first argument naming a .CSX file");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = QDir::tempPath().toStdString();
    std::string templ = dir + "/vkr-fuzz-XXXXXX.csx";
    const int fd = mkstemps(templ.data(), 4);
    Check(fd >= 0, "no temporary file");
    close(fd);
    gPath = templ;
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const TBytes rest = Bytes(data + 1, size - 1);
    CheckArguments(rest);

    TBytes text;
    for (int i = 0; i <= data[0]; ++i)
        text += rest;
    CheckFirstLine(text, FirstLineOf(text));

    FILE* f = std::fopen(gPath.c_str(), "wb");
    Check(f && std::fwrite(text.constData(), 1, text.size(), f) == size_t(text.size()) && std::fclose(f) == 0,
          "the temporary file cannot be written");
    TBytes line = "untouched";
    QString error;
    const TCsxRead r = ReadCsxFirstLine(QString::fromStdString(gPath), line, error);
    const TBytes expected = FirstLineOf(text);
    if (expected.size() > kCsxMaxLineBytes) {
        Check(r == TCsxRead::Unreadable && !error.isEmpty(), "an over-long first line accepted");
        Check(line == "untouched", "an over-long first line handed out");
    } else {
        Check(r == TCsxRead::Ok, "a regular file's first line refused");
        Check(line == expected, "the first line read differs from the file's");
    }
    return 0;
}
