"""The demo's macros: statistics over a table of numbers on a host sheet."""


def column_statistics(sheet, progress, address):
    """Reads the table at `address` (a header row, then numbers), writes each
    column's total, mean and maximum below it, and returns one row per column:
    [name, total, mean, maximum]."""
    table = sheet.Range[address]
    header, *rows = table.Value
    progress(f"Read {len(rows)} rows of {len(header)} columns from {sheet.Name}!{table.Address}")

    first_free = len(rows) + 3
    for label, offset in (("Total", 0), ("Mean", 1), ("Maximum", 2)):
        sheet.Cells[first_free + offset, 1] = label

    results = []
    for column, name in enumerate(header[1:], start=2):
        values = [row[column - 1] for row in rows]
        total = sum(values)
        mean = total / len(values)
        maximum = max(values)
        sheet.Cells[first_free, column] = total
        sheet.Cells[first_free + 1, column] = round(mean, 2)
        sheet.Cells[first_free + 2, column] = maximum
        results.append([name, total, round(mean, 2), maximum])
        progress(f"Column {name}: total {total:g}, mean {mean:.2f}, maximum {maximum:g}")

    progress("Done")
    return results


def growth(previous, current):
    """The growth from one period to the next, as a fraction."""
    return (current - previous) / previous


def monthly_table(sheet, progress, address, target):
    """Reads the table at `address` (a header row, then a month, three unit
    counts, the day the month closed and its revenue in currency), computes
    with numpy each month's units, revenue per unit and days since the
    previous close (NaN for the first month), and writes that table at
    `target` in one assignment, under a header row. Returns the table."""
    import numpy as np

    header, *rows = sheet.Range[address].Value
    closed = [row[4] for row in rows]
    revenue = [row[5] for row in rows]
    progress(f"Closing days {closed[0]:%Y-%m-%d} to {closed[-1]:%Y-%m-%d}, revenue {sum(revenue)} in all")

    units = np.array([row[1:4] for row in rows], dtype=np.float64).sum(axis=1)
    per_unit = np.round(np.array([float(r) for r in revenue]) / units, 2)
    days = np.array(closed, dtype="datetime64[D]")
    gaps = np.concatenate(([np.nan], np.diff(days).astype(np.float64)))
    table = np.column_stack((units, per_unit, gaps))

    top, left = target[0], target[1:]
    sheet.Range[f"{top}{left}:{chr(ord(top) + 2)}{left}"].Value = [["Units", "Per unit", "Days"]]
    first = int(left) + 1
    sheet.Range[f"{top}{first}:{chr(ord(top) + 2)}{first + len(rows) - 1}"].Value = table
    progress(f"Wrote a {table.shape[0]} x {table.shape[1]} {table.dtype} table at {top}{first}")
    return table


def workbook_summary(app):
    """One line per sheet of the application's workbook (its name, used area
    and top left cell), then what asking for a sheet that is not there gives.
    Returns the lines as one text."""
    import quillmere

    lines = [f"{app.Name} has {len(app.Sheets)} sheets:"]
    for sheet in app.Sheets:
        corner = sheet.Cells(Row=1, Column=1)
        lines.append(f"  {sheet.Name}: {sheet.UsedRows} x {sheet.UsedColumns}, A1 is {corner!r}")
    try:
        app.Sheets(99)
    except quillmere.ComError as error:
        lines.append(f"app.Sheets(99) raised ComError: hresult {error.hresult:#010x}, "
                     f"scode {error.scode:#010x}, {error.description!r}")
    return "\n".join(lines)
