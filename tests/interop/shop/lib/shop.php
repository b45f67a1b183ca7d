<?php
// Shared by every page of the shop: the shipment list, the request log and
// the answer in the shop's usual shape. The list and the log live in data/
// beside the web root.

const SHOP_DATA = __DIR__ . '/../../data';

// One line per request, as the page saw it.
function shop_log(array $extra = []): void
{
    $entry = [
        'page' => $_SERVER['SCRIPT_NAME'] ?? '',
        'uri' => $_SERVER['REQUEST_URI'] ?? '',
        'id' => $_GET['id'] ?? null,
        'cookie' => $_SERVER['HTTP_COOKIE'] ?? '',
        'via' => $_SERVER['HTTP_VIA'] ?? '',
        'agent' => $_SERVER['HTTP_USER_AGENT'] ?? '',
        // A proxy may pass the sign-in on; the service must never see it.
        'proxy_authorization' => $_SERVER['HTTP_PROXY_AUTHORIZATION'] ?? '',
    ] + $extra;
    $line = json_encode($entry, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    file_put_contents(SHOP_DATA . '/requests.log', $line . "\n", FILE_APPEND | LOCK_EX);
}

function find_shipment(string $id): ?array
{
    static $all = null;
    if ($all === null) {
        $all = json_decode(file_get_contents(SHOP_DATA . '/shipments.json'), true) ?: [];
    }
    return $all[$id] ?? null;
}

// The shipment as JSON, or 404 with the shop's error object.
function shop_answer(string $id, int $jsonFlags = JSON_UNESCAPED_UNICODE): string
{
    $shipment = find_shipment($id);
    if ($shipment === null) {
        http_response_code(404);
        return json_encode(['error' => 'Отправление не найдено', 'id' => $id], $jsonFlags);
    }
    return json_encode($shipment, $jsonFlags);
}
