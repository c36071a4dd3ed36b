#!/bin/sh
# Installs a downloaded update of the program. The only argument is the installer's path.
# A Debian package (.deb) is installed with the package tool (through pkexec when not root);
# any other installer is run with no arguments (made executable first when it is not).
# Exit status: the installer's, or 2 for a wrong call (no path, or not a regular file),
# or 126 when the installer cannot be run.
set -u

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: nabro-updater.sh INSTALLER" >&2
    exit 2
fi
installer=$1
if [ ! -f "$installer" ]; then
    echo "nabro-updater.sh: no installer at $installer" >&2
    exit 2
fi
# A relative path must not be read as an option or looked up in PATH.
case $installer in
/*) ;;
*) installer=./$installer ;;
esac

case $installer in
*.deb)
    if [ "$(id -u)" -eq 0 ]; then
        exec apt-get install -y -- "$installer"
    fi
    exec pkexec apt-get install -y -- "$installer"
    ;;
esac
# A download arrives without the execute bit; it lies in the user's own folder.
if [ ! -x "$installer" ] && ! chmod u+x -- "$installer"; then
    echo "nabro-updater.sh: $installer cannot be made executable" >&2
    exit 126
fi
exec "$installer"
