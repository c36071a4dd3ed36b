#pragma once
// Where a test finds its data. The build hands test programs the paths of their schemas, scripts,
// keys and generated streams relative to the build folder rather than as absolute paths: an
// absolute path among a compile's definitions differs from one checkout to the next, so no object
// of such a program could come from the compiler cache in a fresh clone. A test resolves them
// here, against the build folder its own program lies in, whatever its working directory, and
// hands on absolute paths (to the scripts and programs it starts, for example).

#include <filesystem>
#include <string>

// The build folder: the nearest folder above the running program that holds CMakeCache.txt.
inline const std::filesystem::path& RuxTestBuildFolder()
{
    static const std::filesystem::path folder = []
    {
        std::error_code error;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", error);
        for (std::filesystem::path dir = program.parent_path(); !dir.empty();
             dir = dir.parent_path())
        {
            if (std::filesystem::exists(dir / "CMakeCache.txt", error))
                return dir;
            if (dir == dir.root_path())
                break;
        }
        // Not inside a build folder: the paths stay relative to the working directory.
        return std::filesystem::path();
    }();
    return folder;
}

// `fromBuildFolder` as the build gave it (one of the RUX_*_DIR-style definitions of a test
// program), made absolute.
inline std::string RuxTestPath(const char* fromBuildFolder)
{
    const std::filesystem::path path(fromBuildFolder);
    if (path.is_absolute())
        return path.string();
    return (RuxTestBuildFolder() / path).lexically_normal().string();
}
