/* A program that knows nothing of where pathlyn is installed: the compiler finds the header and
 * the import library in its own sysroot. \\srv\share is a UNC root to the system's PathIsUNCA
 * and not to the fallback, so the answer shows which of the two the call reached. */
#include <stdio.h>
#include <pathlyn.h>

int main(void)
{
    char path[] = "C:\\reports\\q3.final.xlsx";

    printf("pathlyn %s\n", PATHLYN_VERSION);
    printf("file name %s\n", PathFindFileNameA(path));
    printf("is UNC %d\n", PathIsUNCA("\\\\srv\\share"));
    return 0;
}
