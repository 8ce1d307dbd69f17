"""The functions the README's examples by task call from VBA."""


def summary(rows):
    """A range's rows in (a header, then a name and an amount a row); a table out."""
    header, *data = rows
    totals = {}
    for name, amount in data:
        totals[name] = totals.get(name, 0) + amount
    return [[header[0], "Total"]] + [[name, total] for name, total in sorted(totals.items())]


def days_and_cost(start, end, daily_rate):
    """Dates arrive as datetime.datetime, Currency as decimal.Decimal."""
    days = (end - start).days
    return [days, daily_rate * days]


def join_values(values, sep=", ", upper=False):
    """Options as keyword arguments, from a dictionary."""
    text = sep.join(str(v) for v in values)
    return text.upper() if upper else text
