"""Authenticode checks with osslsigncode, against the throwaway authority that
tools/test signs the Windows build's programs with (tests/install/
make_code_signing_cert.sh)."""
import os
import subprocess

CA = os.path.join(os.environ["KELV_WINDOWS_BUILD"], "code-signing", "ca.pem")


def verify(path):
    """(whether the file's signature verifies against the authority, what
    osslsigncode said)."""
    if not os.path.isfile(CA):
        raise AssertionError("no %s: the Windows build is not signed (tools/test signs it)" % CA)
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", CA, "-in", path], capture_output=True, timeout=60)
    return result.returncode == 0, (result.stdout + result.stderr).decode("utf-8", "replace")
