"""The demo's command line: the built-in sample and its arguments."""

import pytest

import examples_path  # noqa: F401
from conftest import require_test_dependency

require_test_dependency("cv2")
require_test_dependency("skimage")

import demo  # noqa: E402


def run(capsys, *argv):
    try:
        status = demo.main([str(a) for a in argv])
    except SystemExit as stop:
        status = stop.code
    out, err = capsys.readouterr()
    return status, out, err


def test_sample_prints_psnr_per_order_and_writes_the_contact_sheet(tmp_path, capsys):
    status, out, _ = run(capsys, "--out", tmp_path)
    assert status == 0
    lines = [line for line in out.splitlines() if line.endswith(" dB ok")]
    assert [line.split()[0] for line in lines] == ["BGGI", "GIRG", "RGGI", "GRIG", "IGGB", "GBIG", "GIBG"]
    sheet = tmp_path / "contact_sheet_IGGB.png"
    assert sheet.read_bytes().startswith(b"\x89PNG")
    image = demo.cv2.imread(str(sheet))
    assert image.shape == (512 + 36, 7 * 512, 3)


def test_contact_sheet_is_not_overwritten_without_force(tmp_path, capsys):
    sheet = tmp_path / "contact_sheet_GRIG.png"
    sheet.write_bytes(b"mine")
    status, _, err = run(capsys, "--out", tmp_path, "--order", "GRIG")
    assert status == 2 and "exists; use --force" in err
    assert sheet.read_bytes() == b"mine"
    assert run(capsys, "--out", tmp_path, "--order", "GRIG", "--force")[0] == 0
    assert sheet.read_bytes().startswith(b"\x89PNG")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--order", "XXXX"], "invalid choice: 'XXXX'"),
        # Raw files are the installed command's job now.
        (["--input", "frame.raw"], "unrecognized arguments: --input"),
    ],
)
def test_bad_arguments_get_a_message_and_exit_status_2(args, message, tmp_path, capsys):
    status, _, err = run(capsys, "--out", tmp_path, *args)
    assert status == 2
    assert message in err
    assert list(tmp_path.iterdir()) == []  # nothing written
