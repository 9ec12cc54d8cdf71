// Stands in for the worker program beside the channel probe: appends its
// arguments, one line per start, to the file named by
// TOLVANEST_TEST_WORKER_JOURNAL, then ends.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* journal = getenv("TOLVANEST_TEST_WORKER_JOURNAL");
    if (!journal)
        return 1;
    FILE* file = fopen(journal, "ae");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        fprintf(file, i == 1 ? "%s" : " %s", argv[i]);
    fprintf(file, "\n");
    fclose(file);
    return 0;
}
