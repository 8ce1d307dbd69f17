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
